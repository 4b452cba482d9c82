import { beforeEach, describe, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { Channel, checkReply, invokeUnchecked } from "./core";

let fake: FakeHost;
beforeEach(() => {
  fake = installFakeHost();
  fake.handlers.echo = () => null;
});

it("sends every text well-formed: a lone surrogate half becomes U+FFFD, pairs and channels stay", async () => {
  const channel = new Channel<string>();
  await invokeUnchecked("echo", {
    request: { question: "a\uD83D", evidence: ["\uDE00b", "\uD83D\uDE00"], depth: { "k\uDC00": "x\uD800\uD800y" } },
    count: 3,
    onEvent: channel,
  });
  expect(fake.calls.at(-1)?.args).toEqual({
    request: { question: "a\uFFFD", evidence: ["\uFFFDb", "\uD83D\uDE00"], depth: { "k\uFFFD": "x\uFFFD\uFFFDy" } },
    count: 3,
    onEvent: `__CHANNEL__:${channel.id}`,
  });
});

describe("replies", () => {
  it.each([
    ["get_opacity", 0.8, null],
    ["get_opacity", "0.8", "Command get_opacity answered string where number was expected"],
    ["take_screenshot", null, null],
    ["take_screenshot", undefined, null],
    ["read_transcription_chunks", {}, "Command read_transcription_chunks answered an object where array was expected"],
    ["delete_screenshot", [], "Command delete_screenshot answered a list where object was expected"],
    ["generate_session_summary", null, "Command generate_session_summary answered null where object was expected"],
    ["plugin:event|listen", 3, null],
    ["a_command_outside_the_contract", "anything", null],
  ])("checks the JSON kind of %s's reply %j", (cmd, value, refusal) => {
    if (refusal === null) expect(checkReply(cmd, value)).toBe(value);
    else expect(() => checkReply(cmd, value)).toThrow(refusal);
  });
});
