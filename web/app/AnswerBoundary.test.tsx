import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, test } from "vitest";
import { silenceRenderErrors } from "../testing/renderErrors";
import { CrashBoundary } from "./CrashBoundary";
import { AnswerBoundary } from "../answers/AnswerBoundary";

let renders = 0;

// Stands in for a renderer that fails on one input; the bounds keep such inputs away in the
// real one, this is the guard behind them.
function Renderer({ text }: { text: string }) {
  renders += 1;
  if (text.includes("poison")) throw new RangeError("Maximum call stack size exceeded");
  return <p className="rendered">{text.toUpperCase()}</p>;
}

function Card({ text }: { text: string }) {
  return (
    <CrashBoundary>
      <button type="button">Toolbar</button>
      <AnswerBoundary text={text}>
        <Renderer text={text} />
      </AnswerBoundary>
    </CrashBoundary>
  );
}

beforeEach(() => {
  renders = 0;
  silenceRenderErrors();
});

describe("answer boundary", () => {
  test("a failing answer shows as plain text in its card; the rest of the overlay stays", () => {
    const { container } = render(<Card text="a poison <b>answer</b>" />);
    expect(container.querySelector(".markdown-plain")?.textContent).toBe("a poison <b>answer</b>");
    expect(container.querySelector("b")).toBeNull();
    expect(screen.getByRole("button", { name: "Toolbar" })).toBeTruthy();
    expect(screen.queryByText("Something went wrong")).toBeNull();
  });

  test("the same failing text is not rendered again after a remount; a new text is", () => {
    const first = render(<Card text="second poison" />);
    first.unmount();
    const before = renders;
    const again = render(<Card text="second poison" />);
    expect(renders).toBe(before);
    expect(again.container.querySelector(".markdown-plain")?.textContent).toBe("second poison");
    again.rerender(<Card text="a fine answer" />);
    expect(again.container.querySelector(".rendered")?.textContent).toBe("A FINE ANSWER");
  });
});
