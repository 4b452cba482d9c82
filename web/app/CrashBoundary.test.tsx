import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { silenceRenderErrors } from "../testing/renderErrors";
import { CrashBoundary } from "./CrashBoundary";
import { crashRecord } from "../ui/crashLog";

let failing = true;

function Fragile({ message = "Cannot read the meeting" }: { message?: string }) {
  if (failing) throw new TypeError(message);
  return <p>Overlay content</p>;
}

beforeEach(() => {
  failing = true;
  silenceRenderErrors();
});

describe("crash record", () => {
  it("holds the name, message, component stack and stack", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at Answer (index.js:1:2)";
    expect(crashRecord(error, "\n    in Answer\n    in App")).toBe(
      "[crash] TypeError: x is undefined\ncomponent stack:\n    in Answer\n    in App\nstack: TypeError: x is undefined\n    at Answer (index.js:1:2)",
    );
  });

  it("marks a missing stack and component stack as unavailable", () => {
    const error = new RangeError("too far");
    error.stack = undefined;
    expect(crashRecord(error, null)).toBe("[crash] RangeError: too far\ncomponent stack: (unavailable)\nstack: (unavailable)");
  });

  it("names a thrown value that is not an error", () => {
    expect(crashRecord("plain text", null)).toBe("[crash] Error: plain text\ncomponent stack: (unavailable)\nstack: (unavailable)");
  });
});

describe("CrashBoundary", () => {
  it("shows the crash panel with the message and the component stack", () => {
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeTruthy();
    expect(screen.getByText("Cannot read the meeting")).toBeTruthy();
    expect(screen.getByText("The full stack has been written to the app log.")).toBeTruthy();
    const details = screen.getByText("Component stack").closest("details");
    expect(details?.open).toBe(false);
    expect(details?.querySelector("pre")?.textContent).toMatch(/^\s*\S.*Fragile/);
    expect(screen.getByRole("button", { name: "Reload app" })).toBeTruthy();
  });

  it("shows a fallback sentence for an empty message", () => {
    render(
      <CrashBoundary>
        <Fragile message="" />
      </CrashBoundary>,
    );
    expect(screen.getByText("An unexpected error occurred")).toBeTruthy();
  });

  it("renders the children again on Try again, keeping the state above it", () => {
    function Counter() {
      const [count, setCount] = useState(0);
      return (
        <div>
          <button onClick={() => setCount(count + 1)}>count {count}</button>
          <CrashBoundary>
            <Fragile />
          </CrashBoundary>
        </div>
      );
    }
    render(<Counter />);
    fireEvent.click(screen.getByRole("button", { name: "count 0" }));
    failing = false;
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Overlay content")).toBeTruthy();
    expect(screen.getByRole("button", { name: "count 1" })).toBeTruthy();
  });

  it("renders a given fallback and reports to onError", () => {
    const onError = vi.fn();
    render(
      <CrashBoundary fallback={<p>Custom fallback</p>} onError={onError}>
        <Fragile />
      </CrashBoundary>,
    );
    expect(screen.getByText("Custom fallback")).toBeTruthy();
    expect(onError).toHaveBeenCalledWith(expect.any(TypeError), expect.objectContaining({ componentStack: expect.any(String) }));
  });

  it("writes the crash record to the program's log as an error inside the desktop shell", async () => {
    const fake = installFakeHost();
    fake.handlers["plugin:log|log"] = () => null;
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    await waitFor(() => expect(fake.calls).toHaveLength(1));
    const { cmd, args } = fake.calls[0]!;
    expect(cmd).toBe("plugin:log|log");
    expect(args.level).toBe(5);
    expect(String(args.message)).toMatch(/^\[crash\] TypeError: Cannot read the meeting\ncomponent stack:\n.*Fragile[\s\S]*\nstack: TypeError: Cannot read the meeting/);
  });

  it("still shows the panel when the log write fails, and logs each new crash", async () => {
    const fake = installFakeHost();
    fake.handlers["plugin:log|log"] = () => {
      throw "log refused";
    };
    render(
      <CrashBoundary>
        <Fragile />
      </CrashBoundary>,
    );
    await waitFor(() => expect(fake.calls).toHaveLength(1));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    });
    await waitFor(() => expect(fake.calls).toHaveLength(2));
    expect(screen.getByText("The full stack has been written to the app log.")).toBeTruthy();
  });
});
