// A stand-in for the desktop host behind the page interface. It offers the fake message handler
// `webkit.messageHandlers.tesvar`, runs the host's own interface script against it, and answers
// in the host's wire format: every request through the promise its postMessage returns (as
// WebKit's script-message reply does) with the text [ok, value], channel messages through
// __channel with their index, events through __callback, each value as JSON.
import { randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { TesvarInternals } from "../host/internals";

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, fake: FakeHost) => unknown;

export interface FakeHost {
  // Every request as the host received it: {cmd, args} after JSON serialisation.
  calls: FakeCall[];
  // cmd -> (args, fake) => value; a thrown value or a rejected promise becomes the error text.
  handlers: Record<string, FakeHandler>;
  // While true, listen requests wait in heldListens until releaseListens().
  holdListens: boolean;
  heldListens: Array<() => void>;
  listeners: Map<number, { event: string; handler: number }>;
  callbackCount(): number;
  releaseListens(): void;
  emit(event: string, payload?: unknown): void;
  channelId(reference: unknown): number;
  send(reference: unknown, index: number, message: unknown): void;
  end(reference: unknown, count: number): void;
}

export interface FakeHostOptions {
  platform?: string;
  // Where the page interface goes: the page's window unless a test gives a scope of its own.
  target?: object;
}

// The page interface the host's script builds, as the fake wraps it.
interface PageInterface extends TesvarInternals {
  __callback(id: number, payload: unknown): void;
  __channel(id: number, index: number, message: unknown, end?: boolean): void;
}

interface Scope {
  webkit: { messageHandlers: { tesvar: { postMessage(text: string): Promise<string> } } };
  __TESVAR_INTERNALS__?: PageInterface;
}

// The host writes a fresh key into the script for each load; one per test process here.
const KEY = randomBytes(16).toString("hex");
// Found by path: a page build would turn `new URL(..., import.meta.url)` into an asset address.
const SCRIPT_PATH = join(dirname(fileURLToPath(import.meta.url)), "../../src/platform/host/bridge.js");
const INTERFACE_SCRIPT = readFileSync(SCRIPT_PATH, "utf8").replace("@PAGE_KEY@", KEY);

// Runs in the page: it sees nothing of this module but its arguments. `runInterfaceScript(window)`
// runs the host's script with `window` standing for the page's window.
function fakeHost(options: FakeHostOptions, key: string, runInterfaceScript: (scope: Scope) => void): FakeHost {
  const target = (options.target ?? window) as { __TESVAR_INTERNALS__?: unknown };
  const listeners = new Map<number, { event: string; handler: number }>();
  const registered = new Set<number>();
  let nextListener = 1;
  // What the host evaluates in the page: values cross as JSON text, never as shared objects.
  const wire = (value: unknown): unknown => (value === undefined ? null : JSON.parse(JSON.stringify(value)));

  const fake: FakeHost = {
    calls: [],
    handlers: {},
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
      if (!match) throw new Error(`not a channel reference: ${String(reference)}`);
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
  function answer(settle: (reply: string) => void, cmd: string, args: Record<string, unknown>) {
    fake.calls.push({ cmd, args });
    const reply = (ok: boolean, value: unknown) => setTimeout(() => settle(JSON.stringify([ok, wire(value)])), 0);
    if (cmd === "plugin:event|listen") {
      const confirm = () => {
        const eventId = nextListener++;
        listeners.set(eventId, { event: String(args.event), handler: Number(args.handler) });
        reply(true, eventId);
      };
      if (fake.holdListens) fake.heldListens.push(confirm);
      else confirm();
      return;
    }
    if (cmd === "plugin:event|unlisten") {
      listeners.delete(Number(args.eventId));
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
        (failure: unknown) => reply(false, failure instanceof Error ? failure.message : String(failure)),
      );
  }

  // Like the host, only messages carrying this load's key are answered; the others' promises
  // stay pending.
  const messageHandler = {
    postMessage(text: string) {
      return new Promise<string>((settle) => {
        const message = JSON.parse(text) as { key: string; cmd: string; args: Record<string, unknown> };
        if (message.key === key) answer(settle, message.cmd, message.args);
      });
    },
  };

  // The script sees a window of its own, so that a page can install a fresh host per test.
  const scope: Scope = { webkit: { messageHandlers: { tesvar: messageHandler } } };
  runInterfaceScript(scope);
  const page = scope.__TESVAR_INTERNALS__!;

  target.__TESVAR_INTERNALS__ = Object.freeze({
    ...page,
    os: Object.freeze({ platform: options.platform ?? page.os.platform }),
    transformCallback(callback: (payload: unknown) => void, once = false) {
      const id = page.transformCallback((payload: unknown) => {
        if (once) registered.delete(id);
        if (typeof callback === "function") callback(payload);
      }, once);
      registered.add(id);
      return id;
    },
    unregisterCallback(id: number) {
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
  `return (${fakeHost.toString()})(options ?? {}, ${JSON.stringify(KEY)}, function (window) {\n${INTERFACE_SCRIPT}\n});`,
) as (options?: FakeHostOptions) => FakeHost;
