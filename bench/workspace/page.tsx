// Page half of bench/workspace.mjs: the meetings list with 1,000 meetings, and a 50-page PDF
// through pdf.js in its worker; the driver calls window.workspaceBench.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { useState } from "react";
import type { MeetingRecord } from "../../web/records/meetingRecords";
import { importDocument } from "../../web/context/documentImport";
import { MeetingList } from "../../web/workspace/MeetingsPage";
import { writePdf } from "../../web/testing/testPdf";

const WORDS = ["budget", "roadmap", "customer", "release", "design", "review", "question", "answer", "team", "launch"];
const text = (length: number, seed: number) => {
  let out = "";
  for (let n = 0; out.length < length; n++) out += `${WORDS[(n * 7 + seed) % WORDS.length]} `;
  return out.slice(0, length);
};

function meetings(count: number): MeetingRecord[] {
  return Array.from({ length: count }, (_, n) => ({
    id: `m${n}`,
    owner: "bench",
    title: `Meeting ${n}`,
    startedAt: Date.UTC(2026, 0, 1) + (count - n) * 3_600_000,
    updatedAt: 0,
    notes: text(1_000, n),
    ended: true,
    segments: Array.from({ length: 10 }, (_, s) => ({ id: `s${n}-${s}`, at: s, text: text(1_000, n + s) })),
  }));
}

// Main-thread tasks over 50 ms while a step runs.
function longTasks() {
  const seen: number[] = [];
  const observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => seen.push(entry.duration)));
  observer.observe({ type: "longtask", buffered: false });
  return () => {
    observer.takeRecords().forEach((entry) => seen.push(entry.duration));
    observer.disconnect();
    return seen;
  };
}

let setSearch: (text: string) => void = () => {};
const nothing = () => {};
function Bench({ list }: { list: MeetingRecord[] }) {
  const [search, set] = useState("");
  setSearch = set;
  return (
    <MeetingList
      meetings={list}
      loading={false}
      search={search}
      onSearch={set}
      documentsEnabled={0}
      busy={false}
      onSync={nothing}
      onRefresh={nothing}
      onOpen={nothing}
    />
  );
}

let mounted: { root: ReturnType<typeof createRoot>; stop: () => number[] } | null = null;
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The list rendered once it is loaded; the rest of its rows arrive a batch per task, and the
// keystrokes are measured on the whole list.
async function mountMeetings() {
  const list = meetings(1_000);
  const element = document.getElementById("root")!;
  const root = createRoot(element);
  const started = performance.now();
  flushSync(() => root.render(<Bench list={list} />));
  const firstRenderMs = performance.now() - started;
  while (element.querySelectorAll(".meeting-row").length < list.length) await nextTask();
  mounted = { root, stop: longTasks() };
  return { firstRenderMs, rows: list.length };
}

// One keystroke into the search field, answered once the deferred filtering it starts has
// been committed and painted.
async function typeSearch(text: string) {
  flushSync(() => setSearch(text));
  for (let frame = 0; frame < 2; frame++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

// Unmounts the list; answers the main-thread tasks over 50 ms during the keystrokes.
function unmountMeetings() {
  const tasks = mounted?.stop() ?? [];
  mounted?.root.unmount();
  mounted = null;
  return tasks.filter((duration) => duration > 50).length;
}

async function pdfImport() {
  const line = text(100, 3);
  const pdf = writePdf(Array.from({ length: 50 }, () => Array.from({ length: 29 }, () => line)));
  const file = new File([pdf as BlobPart], "fifty.pdf");
  // pdf.js and its worker load first, as on a second import; the figure is the extraction.
  await importDocument(new File([writePdf([["warm up"]]) as BlobPart], "warm.pdf"));
  const stop = longTasks();
  const started = performance.now();
  const document = await importDocument(file);
  const elapsed = performance.now() - started;
  const tasks = stop();
  return { pages: 50, characters: document.text.length, extractionMs: elapsed, tasksOver50ms: tasks.filter((d) => d > 50).length, longestTaskMs: Math.max(0, ...tasks) };
}

Object.assign(window, { workspaceBench: { mountMeetings, typeSearch, unmountMeetings, pdfImport } });
