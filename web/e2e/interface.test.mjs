// The host's interface script in Chromium, behind the fake host: what page code relies on when
// the host's answers arrive late, out of order, or meet a failing listener.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launchChromium } from "../testing/chromium.mjs";
import { installFakeHost } from "../testing/fakeHost.ts";

const ORIGIN = "http://interface.test";

let browser;
let page;

before(async () => {
  browser = await launchChromium();
  page = await browser.context.newPage();
  await page.route(`${ORIGIN}/`, (route) => route.fulfill({ contentType: "text/html", body: "<!doctype html><title>interface</title>" }));
  await page.addInitScript(installFakeHost);
  await page.goto(`${ORIGIN}/`);
});

after(async () => {
  await browser?.close();
});

test("a listener that throws leaves the others and later calls working", async () => {
  const heard = await page.evaluate(async () => {
    const internals = window.__TESVAR_INTERNALS__;
    const heard = [];
    const failing = internals.transformCallback(() => {
      throw new Error("listener failed");
    });
    const working = internals.transformCallback((payload) => heard.push(payload.payload));
    await internals.invoke("plugin:event|listen", { event: "tick", target: { kind: "Any" }, handler: failing });
    await internals.invoke("plugin:event|listen", { event: "tick", target: { kind: "Any" }, handler: working });
    internals.__fake.emit("tick", 1);
    internals.__fake.emit("tick", 2);
    return heard;
  });
  assert.deepEqual(heard, [1, 2]);
});

test("channel messages reach onmessage in the order sent, also when one handler throws", async () => {
  const received = await page.evaluate(() => {
    const internals = window.__TESVAR_INTERNALS__;
    const channel = new internals.Channel();
    const received = [];
    channel.onmessage = (message) => {
      received.push(message);
      if (message === "b") throw new Error("handler failed");
    };
    const reference = JSON.parse(JSON.stringify(channel));
    internals.__fake.send(reference, 2, "c");
    internals.__fake.send(reference, 0, "a");
    internals.__fake.send(reference, 1, "b");
    internals.__fake.end(reference, 3);
    internals.__fake.send(reference, 3, "after the end");
    return received;
  });
  assert.deepEqual(received, ["a", "b", "c"]);
});

test("a request is answered once, with the host's error text", async () => {
  const outcome = await page.evaluate(async () => {
    const internals = window.__TESVAR_INTERNALS__;
    internals.__fake.handlers.twice = () => "first";
    const missing = await internals.invoke("no_such_command").then(
      () => "resolved",
      (error) => error,
    );
    const value = await internals.invoke("twice", { n: 1 });
    return { missing, value, calls: internals.__fake.calls.slice(-2) };
  });
  assert.deepEqual(outcome, {
    missing: "Command no_such_command not found",
    value: "first",
    calls: [
      { cmd: "no_such_command", args: {} },
      { cmd: "twice", args: { n: 1 } },
    ],
  });
});
