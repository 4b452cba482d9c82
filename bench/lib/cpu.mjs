// CPU figures of the program's processes for the benches: per-thread CPU time from the
// scheduler, and a measure over a stretch of time printed by process and busiest thread.
import { spawn } from "node:child_process";
import { mkdtemp, readdir, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { SMOKE } from "./smoke.mjs";

// CPU time of each thread of the given processes in nanoseconds, by "process/thread name/tid":
// the scheduler's own count (schedstat), not the clock-tick samples, which over-charge threads
// woken by timers at a tick. With `wakeups`, each thread's count of times it was scheduled in
// (schedstat's third field) goes there by the same key.
export async function threadCpuTime(pids, wakeups) {
  const nanoseconds = new Map();
  for (const pid of pids) {
    const command = (await readFile(`/proc/${pid}/comm`, "utf8").catch(() => "")).trim();
    for (const tid of await readdir(`/proc/${pid}/task`).catch(() => [])) {
      try {
        const name = (await readFile(`/proc/${pid}/task/${tid}/comm`, "utf8")).trim();
        const [ran, , slices] = (await readFile(`/proc/${pid}/task/${tid}/schedstat`, "utf8")).split(" ").map(Number);
        nanoseconds.set(`${command}/${name}/${tid}`, ran);
        wakeups?.set(`${command}/${name}/${tid}`, slices);
      } catch {
        // a thread that ended counts no more
      }
    }
  }
  return nanoseconds;
}

export const sum = (values) => [...values].reduce((total, value) => total + value, 0);

export const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// A median with its range: "12.3 ms (10.1–14.0, n=5)".
export function spread(values, unit = "", digits = 1) {
  const sorted = [...values].sort((a, b) => a - b);
  const shown = (value) => value.toFixed(digits);
  return `${shown(median(sorted))}${unit} (${shown(sorted[0])}–${shown(sorted[sorted.length - 1])}, n=${sorted.length})`;
}

// The processes whose name (cut to 15 characters) and environment, read only when the name is
// wanted, satisfy `wanted`.
async function pidsWhere(wanted) {
  const pids = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const read = (file) => readFile(`/proc/${entry}/${file}`, "utf8").catch(() => "");
    if (await wanted((await read("comm")).trim(), () => read("environ"))) pids.push(Number(entry));
  }
  return pids;
}

// Processes of this run by name: those started with this shell's runtime folder (the PulseAudio
// daemon and Xvfb of scripts/lib), not those of other users of the machine.
export function ownPids(pattern) {
  const mark = `XDG_RUNTIME_DIR=${process.env.XDG_RUNTIME_DIR ?? ""}\0`;
  return pidsWhere(async (name, environment) => pattern.test(name) && (await environment()).includes(mark));
}

// This run's program and its WebKit children: the processes whose environment names its profile.
export function programPids(home, program = /^tesvar$/) {
  return pidsWhere(
    async (name, environment) =>
      (program.test(name) || /^(WebKitWebProces|WebKitNetworkPr)/.test(name)) && (await environment()).includes(home),
  );
}

// The processes whose parent is `pid` (WebKit's web and network processes).
export async function childPids(pid) {
  const children = [];
  for (const entry of await readdir("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = await readFile(`/proc/${entry}/stat`, "utf8").catch(() => "");
    if (Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]) === pid) children.push(Number(entry));
  }
  return children;
}

export const CPU_SECONDS = Number(process.env.TESVAR_BENCH_CPU_SECONDS ?? (SMOKE ? 1 : 20));
const NS_PER_SECOND = 1e9;

// CPU of the given processes over CPU_SECONDS, as a share of one core, printed with the busiest
// threads (with how often each was scheduled in per second: on a paravirtualised guest every
// wake-up costs far more than the work it does) and the processes kept apart; answers the share.
export async function measureCpu(label, pids, apart = {}) {
  const wakeupsBefore = new Map();
  const wakeupsAfter = new Map();
  const before = await threadCpuTime(pids, wakeupsBefore);
  const apartBefore = await Promise.all(Object.values(apart).map(threadCpuTime));
  const started = Date.now();
  await new Promise((resolve) => setTimeout(resolve, CPU_SECONDS * 1000));
  const seconds = (Date.now() - started) / 1000;
  const share = (nanoseconds) => (100 * nanoseconds) / NS_PER_SECOND / seconds;
  const after = await threadCpuTime(pids, wakeupsAfter);
  const apartAfter = await Promise.all(Object.values(apart).map(threadCpuTime));
  const used = [...after].map(([key, nanoseconds]) => [key, nanoseconds - (before.get(key) ?? 0)]).sort((a, b) => b[1] - a[1]);
  const total = share(sum(used.map(([, nanoseconds]) => nanoseconds)));
  const processes = new Map();
  for (const [key, nanoseconds] of used) processes.set(key.split("/")[0], (processes.get(key.split("/")[0]) ?? 0) + nanoseconds);
  console.log(`CPU, ${label}: ${total.toFixed(1)} % of one core over ${seconds.toFixed(0)} s`);
  console.log(`  by process: ${[...processes].map(([name, nanoseconds]) => `${name} ${share(nanoseconds).toFixed(1)} %`).join(", ")}`);
  const busiest = used.filter(([, nanoseconds]) => nanoseconds > 0).slice(0, 8);
  const perSecond = (key) => ((wakeupsAfter.get(key) ?? 0) - (wakeupsBefore.get(key) ?? 0)) / seconds;
  console.log(`  busiest threads: ${busiest.map(([key, nanoseconds]) => `${key.replace(/\/\d+$/, "")} ${share(nanoseconds).toFixed(1)} % (${perSecond(key).toFixed(0)}/s)`).join(", ")}`);
  console.log(`  wake-ups: ${(sum([...wakeupsAfter.keys()].map(perSecond))).toFixed(0)}/s in all`);
  if (Object.keys(apart).length) console.log(
    `  apart: ${Object.keys(apart)
      .map((name, i) => `${name} ${share(sum(apartAfter[i].values()) - sum(apartBefore[i].values())).toFixed(1)} %`)
      .join(", ")}`,
  );
  return total;
}

// The CPU of a bare window of bench/tools (`program`, loading `page`) and its WebKit processes, as
// measureCpu, once it has had `settle` ms to start (none in a smoke run); it runs with a home
// folder of its own on `display` and is ended after.
export async function bareWindowCpu(program, page, label, { display, apart = {}, settle = 4000 }) {
  const home = await mkdtemp(join(tmpdir(), "tesvar-bench-bare-"));
  const bare = spawn(program, [page], { env: { ...process.env, HOME: home, DISPLAY: display }, stdio: "ignore" });
  const ended = new Promise((resolve) => bare.once("exit", resolve));
  try {
    await new Promise((resolve) => setTimeout(resolve, SMOKE ? 0 : settle));
    return await measureCpu(label, [bare.pid, ...(await childPids(bare.pid))], apart);
  } finally {
    bare.kill();
    await ended;
    await rm(home, { recursive: true, force: true });
  }
}
