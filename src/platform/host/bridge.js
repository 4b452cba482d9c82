// The page interface of the Tesvar host, injected before any page script into the top frame only.
(function () {
  "use strict";
  if (window.__TESVAR_INTERNALS__) return;
  // Every frame of the view can post to the handler; the host answers only messages with this
  // load's key, which lives in this closure and so never reaches another frame.
  var key = "@PAGE_KEY@";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tesvar;
  var callbacks = new Map();
  var channels = new Map();
  // A reloaded page must never take an answer meant for its predecessor.
  var nextId = 1 + Math.floor(Math.random() * 1e9);

  // Answers the promise of the host's reply text: [true, result] or [false, error text].
  function post(message) {
    if (!handler) throw new Error("the desktop host is not reachable");
    return handler.postMessage(JSON.stringify(message));
  }

  function failureText(error) {
    return error && error.message ? error.message : String(error);
  }

  function transformCallback(fn, once) {
    var id = nextId++;
    callbacks.set(id, function (payload) {
      if (once) callbacks.delete(id);
      if (typeof fn === "function") fn(payload);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function Channel() {
    this.id = nextId++;
    this.onmessage = function () {};
    channels.set(this.id, { channel: this, next: 0, held: new Map(), end: -1 });
  }
  Channel.prototype.toJSON = function () {
    return "__CHANNEL__:" + this.id;
  };

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var answered;
      try {
        answered = post({ id: nextId++, key: key, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(failureText(error));
        return;
      }
      Promise.resolve(answered).then(function (text) {
        var reply = JSON.parse(text);
        if (reply[0]) resolve(reply[1]);
        else reject(reply[1]);
      }).catch(function (error) {
        reject(failureText(error));
      });
    });
  }

  function deliver(state) {
    while (state.held.has(state.next)) {
      var message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next += 1;
      try {
        state.channel.onmessage(message);
      } catch (error) {
        console.error(error);
      }
    }
    if (state.end >= 0 && state.next >= state.end) channels.delete(state.channel.id);
  }

  Object.defineProperty(window, "__TESVAR_INTERNALS__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      Channel: Channel,
      os: Object.freeze({ platform: "linux" }),
      __channel: function (channelId, index, message, end) {
        var state = channels.get(channelId);
        if (!state) return;
        if (end) state.end = index;
        else state.held.set(index, message);
        deliver(state);
      },
      __callback: function (id, payload) {
        var fn = callbacks.get(id);
        if (!fn) return;
        // A throwing listener must not stop the host's other calls queued behind it.
        try {
          fn(payload);
        } catch (error) {
          console.error(error);
        }
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
