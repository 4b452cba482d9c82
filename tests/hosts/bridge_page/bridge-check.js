// Drives the real bridge from inside the real web view and reports through the log command.
const host = window.__TESVAR_INTERNALS__;
const view = new URLSearchParams(location.search).get("view") || "main";

function report(name, ok, detail = "") {
  return host.invoke("plugin:log|log", { level: 3, message: `RESULT ${view} ${name} ${ok ? "ok" : "fail"} ${detail}` });
}

async function listen(event, handler) {
  const id = host.transformCallback((record) => handler(record));
  return host.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id });
}

async function expectRefused(command) {
  try {
    await host.invoke(command, {});
    return false;
  } catch (error) {
    return typeof error === "string" && error.includes("not allowed");
  }
}

async function stream(count) {
  const channel = new host.Channel();
  const received = [];
  channel.onmessage = (message) => received.push(message);
  const total = await host.invoke("test_stream", { count, onEvent: channel });
  return { total, received };
}

async function checks(mode) {
  await report("boot-script", window.__bootRan === true);

  const opacity = await host.invoke("get_opacity");
  await report("round-trip", opacity === 0.8, String(opacity));

  // A sandboxed frame the page creates: every frame can reach the handler, only the top one is heard.
  const framed = new Promise((resolve) => window.addEventListener("message", (event) => resolve(event.data), { once: true }));
  const frame = document.createElement("iframe");
  frame.sandbox = "allow-scripts";
  frame.src = "/frame-attack.svg";
  document.body.appendChild(frame);
  const seen = await framed;
  // Posted after the frame's messages, so answered after the host has handled them.
  const opacityAfter = await host.invoke("get_opacity");
  await report("frame-refused", seen.handler && seen.hostInterface === "undefined" && opacityAfter === 0.8,
    `${seen.origin} ${seen.hostInterface} ${seen.handler} ${opacityAfter}`);
  frame.remove();

  try {
    await host.invoke("Get_Opacity");
    await report("unknown-command", false);
  } catch (error) {
    await report("unknown-command", error === "Command Get_Opacity not found", error);
  }

  const { total, received } = await stream(10000);
  const inOrder = received.length === 10000 && received.every((m, i) => m === `piece ${i}`);
  await report("channel-order", total === 10000 && inOrder, `${received.length}`);

  for (const command of ["plugin:updater|check", "plugin:dialog|open", "plugin:global-shortcut|register"])
    await report(`refused ${command}`, await expectRefused(command));

  // An inline script one character off the hashed one must be blocked by the policy.
  const violation = within(10000, new Promise((resolve) => document.addEventListener("securitypolicyviolation", () => resolve(true))));
  const altered = document.createElement("script");
  altered.textContent = "window.__bootRan = true;;window.__alteredRan = true;";
  document.head.appendChild(altered);
  await report("csp-blocks-altered-inline", (await violation) && !window.__alteredRan);

  // An event reaches both windows.
  let gotPing;
  const mainGotPing = within(10000, new Promise((resolve) => (gotPing = resolve)));
  await listen("ping", () => gotPing(true));
  const workspaceReady = new Promise((resolve) => listen("workspace-ready", resolve));
  await host.invoke("open_workspace");
  await workspaceReady;
  await host.invoke("plugin:event|emit", { event: "ping", payload: { n: 1 } });
  await report("event-main", await mainGotPing);

  if (new URLSearchParams(location.search).get("bench") !== null || mode === "bench") {
    const rounds = 2000;
    const started = performance.now();
    for (let i = 0; i < rounds; i++) await host.invoke("test_echo", { value: null });
    const perCall = (performance.now() - started) / rounds;
    const t0 = performance.now();
    await stream(100000);
    const seconds = (performance.now() - t0) / 1000;
    await report("bench", true, `round_trip_ms=${perCall.toFixed(3)} channel_msgs_per_s=${Math.round(100000 / seconds)}`);
  }
  await report("done", true);
}

async function workspace() {
  await listen("ping", async (record) => {
    await report("event-workspace", record.payload && record.payload.n === 1);
  });
  await host.invoke("plugin:event|emit", { event: "workspace-ready", payload: null });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// `promise`'s value, or false once `ms` have passed without it (a generous deadline, not a margin).
const within = (ms, promise) => Promise.race([promise, sleep(ms).then(() => false)]);

// Mixed commands at a steady rate ("load:<seconds>", 30 by default): each must settle once,
// with its own answer; the host's ledger says whether every request was answered exactly once.
async function load(seconds) {
  const rate = 1000;
  const total = rate * seconds;
  let pings = 0;
  await listen("load-ping", () => pings++);
  const streamed = [];
  const kinds = [
    (i) => [host.invoke("test_echo", { value: i }), (v) => v === i],
    () => [host.invoke("get_opacity"), (v) => typeof v === "number"],
    (i) => [host.invoke("plugin:event|emit", { event: "load-ping", payload: i }), (v) => v === null],
    (i) => [host.invoke("plugin:store|get", { path: "load.json", key: `k${i % 10}` }), (v) => v === null],
    () => [host.invoke("No_Such_Command"), null, (e) => e === "Command No_Such_Command not found"],
    (i) => {
      const channel = new host.Channel();
      const got = [];
      channel.onmessage = (m) => got.push(m);
      streamed.push(got);
      return [host.invoke("test_stream", { count: 3, onEvent: channel }), (v) => v === 3];
    },
    () => [host.invoke("set_opacity", { value: "high" }), null, (e) => typeof e === "string" && e.startsWith("invalid args `value`")],
    () => [host.invoke("plugin:updater|check"), null, (e) => typeof e === "string" && e.includes("not allowed")],
  ];
  let settled = 0;
  let wrong = 0;
  const samples = [];
  const one = (i) => {
    const [call, resolved, rejected] = kinds[i % kinds.length](i);
    const judge = (right, what) => {
      settled++;
      if (!right) {
        wrong++;
        if (samples.length < 5) samples.push(`${i}:${what}`);
      }
    };
    call.then((v) => judge(resolved !== null && resolved(v), JSON.stringify(v)),
              (e) => judge(rejected !== undefined && rejected(e), String(e)));
  };

  const started = performance.now();
  let sent = 0;
  await new Promise((resolve) => {
    const timer = setInterval(() => {
      const due = Math.min(total, Math.floor(((performance.now() - started) / 1000) * rate));
      while (sent < due) one(sent++);
      if (sent >= total) {
        clearInterval(timer);
        resolve();
      }
    }, 5);
  });
  const sending = (performance.now() - started) / 1000;
  // Pings and channel pieces may trail the answers: wait for them too, with a generous deadline.
  const whole = () => settled === total && pings === total / kinds.length && streamed.every((got) => got.length >= 3);
  for (let waited = 0; !whole() && waited < 30000; waited += 50) await sleep(50);
  const broken = streamed.filter((got) => got.length !== 3 || got.some((m, k) => m !== `piece ${k}`));
  const streamsWhole = broken.length === 0;
  if (!streamsWhole && samples.length < 5) samples.push(`${broken.length} streams: ${broken.slice(0, 3).map((got) => JSON.stringify(got)).join(" ")}`);
  const ledger = await host.invoke("test_ledger");
  const ok = settled === total && wrong === 0 && pings === total / kinds.length && streamsWhole &&
    ledger.unanswered === 0 && ledger.repeated === 0 && ledger.unasked === 0 && ledger.askedTwice === 0;
  await report("load", ok, `sent=${sent} settled=${settled} wrong=${wrong} pings=${pings} streams=${streamsWhole} ` +
    `seconds=${sending.toFixed(1)} ledger=${JSON.stringify(ledger)} samples=${samples.join("|")}`);
  await report("done", true);
}

async function main() {
  const mode = await host.invoke("test_mode");
  if (mode.startsWith("load")) return load(Number(mode.split(":")[1]) || 30);
  return checks(mode);
}

(view === "workspace" ? workspace() : main()).catch((error) => report("exception", false, String(error)));
