// @vitest-environment node
import { createServer } from "node:net";
import { deleteApp, initializeApp } from "firebase/app";
import { connectFunctionsEmulator, FunctionsError, getFunctions } from "firebase/functions";
import { describe, expect, it } from "vitest";
import { callable } from "../account/callables";
import { REGION } from "../account/callables.generated";
import { errorText, isQuotaError, SCREEN_RECORDING_MESSAGE } from "./errorText";

const FALLBACK = "We couldn't do that. Please try again.";

describe("errorText", () => {
  it.each([
    ["a text, trimmed", "  Audio capture is already running.  ", "Audio capture is already running."],
    ["a blank text", "   ", FALLBACK],
    ["an error", new Error(" Network down "), "Network down"],
    ["an error without a message", new Error(""), FALLBACK],
    ["an object's message", { message: " Quota hit ", error: "ignored" }, "Quota hit"],
    ["an object without message, by its error", { error: "  The session has ended.  " }, "The session has ended."],
    ["an object with a blank message, by its error", { message: "  ", error: "denied" }, "denied"],
    ["an object whose message is not text", { message: 42, error: "fallen back" }, "fallen back"],
    ["an object with neither", { code: 3 }, FALLBACK],
    ["a number", 404, FALLBACK],
    ["null", null, FALLBACK],
    ["undefined", undefined, FALLBACK],
    ["missing screen-recording access", new Error("TCC denied: Display Capture not allowed"), SCREEN_RECORDING_MESSAGE],
    ["the same in any letter case", "tcc said no to DISPLAY CAPTURE", SCREEN_RECORDING_MESSAGE],
    ["only one of the two words", "TCC database locked", "TCC database locked"],
  ])("words %s", (_name, failure, expected) => {
    expect(errorText(failure, FALLBACK)).toBe(expected);
  });

  it.each([
    ["the server's sentence without the status", new FunctionsError("failed-precondition", "You already have an active session. Please end it first. [400]"), "You already have an active session. Please end it first."],
    ["a bare code", new FunctionsError("deadline-exceeded", "deadline-exceeded"), FALLBACK],
    ["a status name the SDK did not know", new FunctionsError("internal", "Unknown backend error status: TEAPOT [418]"), FALLBACK],
    ["a status without a message", new FunctionsError("not-found", "Backend error status: NOT_FOUND [404]"), FALLBACK],
    ["brackets of a sentence that is no callable's", new Error("Shortcut unavailable [3]"), "Shortcut unavailable [3]"],
  ])("words a callable's failure: %s", (_name, failure, expected) => {
    expect(errorText(failure, FALLBACK)).toBe(expected);
  });

  it("words a callable that reaches no server by the fallback, not the SDK's \"internal [0]\"", async () => {
    const closed = await new Promise<number>((resolve) => {
      const server = createServer().listen(0, "127.0.0.1", () => {
        const { port } = server.address() as { port: number };
        server.close(() => resolve(port));
      });
    });
    const app = initializeApp({ apiKey: "demo-api-key", projectId: "demo-offline", appId: "offline" }, "offline");
    const functions = getFunctions(app, REGION);
    connectFunctionsEmulator(functions, "127.0.0.1", closed);
    const failure = await callable(functions, "startSession")({}).catch((reason: unknown) => reason);
    await deleteApp(app);
    expect(failure).toBeInstanceOf(FunctionsError);
    expect(errorText(failure, FALLBACK)).toBe(FALLBACK);
  });
});

describe("isQuotaError", () => {
  it.each([
    ["AI_QUOTA_EXCEEDED: daily cap", true],
    ["request failed with status 429", true],
    ["HTTP429", true],
    ["Too Many Requests", true],
    ["Quota exceeded for project", true],
    ["rate limit reached", true],
    ["Rate-Limit", true],
    ["RATELIMIT", true],
    ["RESOURCE_EXHAUSTED", true],
    ["resource exhausted", true],
    ["the sample rate was too high", false],
    ["rate was over the limit", false],
    ["Network error", false],
  ])("%s → %s", (text, expected) => {
    expect(isQuotaError(text)).toBe(expected);
  });
});
