import { describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { callerLocation, error } from "./log";

describe("callerLocation", () => {
  it.each([
    [
      "a Chromium stack",
      "Error\n    at log (http://127.0.0.1/assets/log-a.js:1:10)\n    at error (http://127.0.0.1/assets/log-a.js:1:90)\n    at logCrash (http://127.0.0.1/assets/index-b.js:3:44)",
      { location: "logCrash@http://127.0.0.1/assets/index-b.js:3:44", file: "http://127.0.0.1/assets/index-b.js", line: 3 },
    ],
    [
      "a WebKit stack",
      "log@tesvar://localhost/assets/log-a.js:1:10\nerror@tesvar://localhost/assets/log-a.js:1:90\nlogCrash@tesvar://localhost/assets/index-b.js:3:44\n",
      { location: "logCrash@tesvar://localhost/assets/index-b.js:3:44", file: "tesvar://localhost/assets/index-b.js", line: 3 },
    ],
    [
      "an anonymous caller",
      "Error\n    at l (http://h/log-a.js:1:10)\n    at http://h/index-b.js:7:2",
      { location: "http://h/index-b.js:7:2", file: "http://h/index-b.js", line: 7 },
    ],
    ["no stack", undefined, { location: "unknown", file: null, line: null }],
  ])("finds the first frame outside the log module in %s", (_name, stack, expected) => {
    expect(callerLocation(stack)).toEqual(expected);
  });
});

it("sends an error record through the log command", async () => {
  const fake = installFakeHost();
  fake.handlers["plugin:log|log"] = () => null;
  await error("[crash] boom");
  expect(fake.calls).toHaveLength(1);
  const { cmd, args } = fake.calls[0]!;
  expect(cmd).toBe("plugin:log|log");
  expect(args).toMatchObject({ level: 5, message: "[crash] boom" });
  expect(String(args.file)).toContain("log.test.ts");
});
