// A stand-in for the desktop host's page interface (window.__TESVAR_INTERNALS__), speaking
// the host's wire protocol: every request is answered through __reply, channel messages
// arrive through __channel with their index, events through __callback.
// Self-contained so that a browser test can install it as an init script.
export function installFakeHost(options = {}) {
  const target = options.target ?? window;
  const callbacks = new Map();
  const channels = new Map();
  const listeners = new Map();
  const pending = new Map();
  let nextCallback = 1;
  let nextChannel = 1;
  let nextRequest = 1;
  let nextListener = 1;

  const fake = {
    // Every request as the host received it: {cmd, args} after JSON serialisation.
    calls: [],
    // cmd -> (args, fake) => value; a thrown value or a rejected promise becomes the error text.
    handlers: {},
    // While true, listen requests wait in heldListens until releaseListens().
    holdListens: false,
    heldListens: [],
    listeners,
    callbackCount: () => callbacks.size,
    releaseListens() {
      const held = fake.heldListens.splice(0);
      for (const answer of held) answer();
    },
    emit(event, payload) {
      for (const [id, listener] of listeners)
        if (listener.event === event) internals.__callback(listener.handler, { event, id, payload });
    },
    channelId(reference) {
      const match = /^__CHANNEL__:(\d+)$/.exec(String(reference));
      if (!match) throw new Error(`not a channel reference: ${reference}`);
      return Number(match[1]);
    },
    send(reference, index, message) {
      internals.__channel(fake.channelId(reference), index, message);
    },
    end(reference, count) {
      internals.__channel(fake.channelId(reference), count, null, true);
    },
  };

  function native(id, cmd, args) {
    fake.calls.push({ cmd, args });
    const reply = (ok, value) => setTimeout(() => internals.__reply(id, ok, value), 0);
    if (cmd === "plugin:event|listen") {
      const answer = () => {
        const eventId = nextListener++;
        listeners.set(eventId, { event: args.event, handler: args.handler });
        reply(true, eventId);
      };
      if (fake.holdListens) fake.heldListens.push(answer);
      else answer();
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
        (value) => reply(true, value === undefined ? null : value),
        (failure) => reply(false, failure instanceof Error ? failure.message : String(failure)),
      );
  }

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.id, { channel: this, next: 0, held: new Map(), end: null });
    }
    toJSON() {
      return `__CHANNEL__:${this.id}`;
    }
  }

  const internals = {
    os: { platform: options.platform ?? "linux" },
    Channel,
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { callback, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    invoke(cmd, args = {}) {
      const id = nextRequest++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        native(id, cmd, JSON.parse(JSON.stringify(args)));
      });
    },
    __reply(id, ok, value) {
      const request = pending.get(id);
      if (!request) return;
      pending.delete(id);
      if (ok) request.resolve(value);
      else request.reject(value);
    },
    __channel(channelId, index, message, end = false) {
      const state = channels.get(channelId);
      if (!state) return;
      if (end) state.end = index;
      else state.held.set(index, message);
      while (state.held.has(state.next)) {
        const next = state.held.get(state.next);
        state.held.delete(state.next);
        state.next += 1;
        state.channel.onmessage(next);
      }
      if (state.end !== null && state.next >= state.end) channels.delete(channelId);
    },
    __callback(id, payload) {
      const entry = callbacks.get(id);
      if (!entry) return;
      if (entry.once) callbacks.delete(id);
      entry.callback(payload);
    },
    __fake: fake,
  };
  target.__TESVAR_INTERNALS__ = internals;
  return fake;
}
