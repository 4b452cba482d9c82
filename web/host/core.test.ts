import { beforeEach, expect, it } from "vitest";
import { installFakeHost, type FakeHost } from "../e2e/fake-host.js";
import { Channel, invokeUnchecked } from "./core";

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
