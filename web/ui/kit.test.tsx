import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Badge, Button, cn, initials } from "./kit";

describe("initials", () => {
  it.each([
    ["Ada Lovelace King", "AL"],
    ["  grace   hopper ", "GH"],
    ["émile", "É"],
    ["", "T"],
    ["   ", "T"],
  ])("%j → %s", (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});

describe("Button", () => {
  it("is a plain, enabled button by default", () => {
    render(<Button>Save</Button>);
    const button = screen.getByRole("button", { name: "Save" });
    expect(button.getAttribute("type")).toBe("button");
    expect(button.hasAttribute("disabled")).toBe(false);
    expect(button.className).toContain("kit-button-secondary");
  });

  it("while busy is disabled, marked busy and spins the loading icon in place of its own", () => {
    render(
      <Button busy icon="download" variant="primary">
        Export
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Export" });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(button.getAttribute("aria-busy")).toBe("true");
    const icons = button.querySelectorAll("svg");
    expect(icons).toHaveLength(1);
    expect(icons[0]!.getAttribute("data-icon")).toBe("circle-notch");
    expect(icons[0]!.getAttribute("aria-hidden")).toBe("true");
  });
});

it("cn joins only the truthy names", () => {
  expect(cn("a", false, null, undefined, 0, "", "b")).toBe("a b");
});

it.each([
  ["success", "kit-badge-success"],
  ["warning", "kit-badge-warning"],
  ["danger", "kit-badge-danger"],
  ["info", "kit-badge-neutral"],
])("Badge tone %s", (tone, className) => {
  render(<Badge tone={tone}>label</Badge>);
  expect(screen.getByText("label").className).toContain(className);
});
