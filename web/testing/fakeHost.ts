// A stand-in for the desktop host behind the page interface. It offers the fake message handler
// `webkit.messageHandlers.tesvar`, runs the host's own interface script against it, and answers
// in the host's wire format: every request through the promise its postMessage returns (as
// WebKit's script-message reply does) with the text [ok, value], channel messages through
// __channel with their index, events through __callback, each value as JSON.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

// The host writes a fresh key into the script for each load; one per test process here.
const KEY = randomBytes(16).toString("hex");
// Found by path: a page build would turn `new URL(..., import.meta.url)` into an asset address.
const SCRIPT_PATH = join(dirname(fileURLToPath(import.meta.url)), "../../src/platform/host/bridge.js");
const INTERFACE_SCRIPT = readFileSync(SCRIPT_PATH, "utf8").replace("@PAGE_KEY@", KEY);

// Runs in the page: it sees nothing of this module but its arguments. `runInterfaceScript(window)`
// runs the host's script with `window` standing for the page's window.
function fakeHost(options, key, runInterfaceScript) {
  const target = options.target ?? window;
  const listeners = new Map();
  const registered = new Set();
  let nextListener = 1;
  // What the host evaluates in the page: values cross as JSON text, never as shared objects.
  const wire = (value) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const fake = {
    // Every request as the host received it: {cmd, args} after JSON serialisation.
    calls: [],
    // cmd -> (args, fake) => value; a thrown value or a rejected promise becomes the error text.
    handlers: {},
    // While true, listen requests wait in heldListens until releaseListens().
    holdListens: false,
    heldListens: [],
    listeners,
    callbackCount: () => registered.size,
    releaseListens() {
      const held = fake.heldListens.splice(0);
      for (const answer of held) answer();
    },
    emit(event, payload) {
      for (const [id, listener] of listeners)
        if (listener.event === event) page.__callback(listener.handler, wire({ event, id, payload }));
    },
    channelId(reference) {
      const match = /^__CHANNEL__:(\d+)$/.exec(String(reference));
      if (!match) throw new Error(`not a channel reference: ${reference}`);
      return Number(match[1]);
    },
    send(reference, index, message) {
      page.__channel(fake.channelId(reference), index, wire(message));
    },
    end(reference, count) {
      page.__channel(fake.channelId(reference), count, null, true);
    },
  };

  // `settle` resolves the request's postMessage promise with the host's reply text.
  function answer(settle, cmd, args) {
    fake.calls.push({ cmd, args });
    const reply = (ok, value) => setTimeout(() => settle(JSON.stringify([ok, wire(value)])), 0);
    if (cmd === "plugin:event|listen") {
      const confirm = () => {
        const eventId = nextListener++;
        listeners.set(eventId, { event: args.event, handler: args.handler });
        reply(true, eventId);
      };
      if (fake.holdListens) fake.heldListens.push(confirm);
      else confirm();
      return;
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(args.eventId);
      reply(true, null);
      return;
    }
    const handler = fake.handlers[cmd];
    if (!handler) {
      reply(false, `Command ${cmd} not found`);
      return;
    }
    Promise.resolve()
      .then(() => handler(args, fake))
      .then(
        (value) => reply(true, value),
        (failure) => reply(false, failure instanceof Error ? failure.message : String(failure)),
      );
  }

  // Like the host, only messages carrying this load's key are answered; the others' promises
  // stay pending.
  const messageHandler = {
    postMessage(text) {
      return new Promise((settle) => {
        const message = JSON.parse(text);
        if (message.key === key) answer(settle, message.cmd, message.args);
      });
    },
  };

  // The script sees a window of its own, so that a page can install a fresh host per test.
  const scope = { webkit: { messageHandlers: { tesvar: messageHandler } } };
  runInterfaceScript(scope);
  const page = scope.__TESVAR_INTERNALS__;

  target.__TESVAR_INTERNALS__ = Object.freeze({
    ...page,
    os: Object.freeze({ platform: options.platform ?? page.os.platform }),
    transformCallback(callback, once = false) {
      const id = page.transformCallback((payload) => {
        if (once) registered.delete(id);
        if (typeof callback === "function") callback(payload);
      }, once);
      registered.add(id);
      return id;
    },
    unregisterCallback(id) {
      registered.delete(id);
      page.unregisterCallback(id);
    },
    __fake: fake,
  });
  return fake;
}

// Self-contained, the interface script written into its text (not evaluated from a string, which
// the page's content security policy forbids), so that a browser test can install it as an init
// script: that carries only the function's own text.
export const installFakeHost = new Function(
  "options",
  `return (${fakeHost})(options ?? {}, ${JSON.stringify(KEY)}, function (window) {\n${INTERFACE_SCRIPT}\n});`,
);
