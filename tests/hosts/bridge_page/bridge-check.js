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

async function checks() {
  await report("boot-script", window.__bootRan === true);

  const opacity = await host.invoke("get_opacity");
  await report("round-trip", opacity === 0.8, String(opacity));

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
  let violation = false;
  document.addEventListener("securitypolicyviolation", () => (violation = true));
  const altered = document.createElement("script");
  altered.textContent = "window.__bootRan = true;;window.__alteredRan = true;";
  document.head.appendChild(altered);
  await new Promise((resolve) => setTimeout(resolve, 200));
  await report("csp-blocks-altered-inline", !window.__alteredRan && violation);

  // An event reaches both windows.
  let mainGotPing = false;
  await listen("ping", () => (mainGotPing = true));
  const workspaceReady = new Promise((resolve) => listen("workspace-ready", resolve));
  await host.invoke("open_workspace");
  await workspaceReady;
  await host.invoke("plugin:event|emit", { event: "ping", payload: { n: 1 } });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await report("event-main", mainGotPing);

  if (new URLSearchParams(location.search).get("bench") !== null || (await host.invoke("test_mode")) === "bench") {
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

(view === "workspace" ? workspace() : checks()).catch((error) => report("exception", false, String(error)));
