// A page for the browser tests of the record store under a small storage quota
// (e2e/records-quota.test.mjs): the store's writers (a plain record, one transaction of two
// writes, a live meeting save, a history save, a preference change) each given more than the
// quota holds, with what each answered and what was stored. Built with the account layer's
// stand-in (storeHarnessAccount.ts). With ?report=title the page runs at once and puts its report
// into the title, for a web view that offers no script access.
import { createRoot } from "react-dom/client";
import { loadMeeting, saveMeetingLocally, type MeetingRecord } from "../records/meetingRecords";
import { getRecord, putRecord, withRecords } from "../records/recordStore";
import { saveSessionHistory } from "../records/sessionHistory";
import { HARNESS_UID as UID, signedInUid } from "./storeHarnessAccount";
import { useWorkspace, WorkspaceProvider } from "../records/PreferencesContext";

export interface StoreReport {
  put: string;
  putKept: boolean;
  together: string;
  togetherKept: boolean[];
  meetingFirst: string;
  meetingGrown: string;
  meetingSegments: string[];
  history: string;
  historyKept: boolean;
  preference: string;
  preferenceError: string | null;
  preferenceKept: boolean;
}

declare global {
  interface Window {
    storeHarness?: {
      open(): Promise<void>;
      run(quota: number): Promise<StoreReport>;
      saveAgain(): Promise<Array<{ id: string; length: number }>>;
    };
  }
}

// "stored" when the write answered success, else the message it failed with.
async function outcome(work: () => Promise<unknown>): Promise<string> {
  try {
    await work();
    return "stored";
  } catch (failure) {
    return failure instanceof Error ? failure.message : String(failure);
  }
}

// Text that no engine can compress below about three quarters of its length.
function incompressible(length: number): string {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const parts: string[] = [];
  // getRandomValues fills at most 65,536 bytes a call.
  for (let left = length; left > 0; left -= 65_536) {
    const bytes = crypto.getRandomValues(new Uint8Array(Math.min(left, 65_536)));
    parts.push(Array.from(bytes, (byte) => alphabet[byte % 64]).join(""));
  }
  return parts.join("");
}

const present = async (key: string) => (await getRecord(key)) !== undefined;

const firstMeeting: MeetingRecord = {
  id: "m1",
  owner: UID,
  title: "Meeting",
  startedAt: 1,
  updatedAt: 1,
  segments: [{ id: "s1", at: 1, text: "first words" }],
  notes: "",
  ended: false,
};
let grownMeeting = firstMeeting;

// Raw IndexedDB beside the module under test: one record per transaction, true when it committed.
let raw: Promise<IDBDatabase> | null = null;
function rawPut(key: string, value: unknown): Promise<boolean> {
  raw ??= new Promise((resolve, reject) => {
    const open = indexedDB.open("tesvar-meetings", 1);
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  return raw.then(
    (database) =>
      new Promise((resolve) => {
        const transaction = database.transaction("records", "readwrite");
        transaction.objectStore("records").put({ key, value });
        transaction.oncomplete = () => resolve(true);
        transaction.onabort = () => resolve(false);
      }),
  );
}

// Fills the store until not even a small record fits, so that any later write exceeds the quota.
async function fillUp(quota: number): Promise<void> {
  let count = 0;
  for (let size = Math.ceil(quota / 4); size >= 32; size = Math.floor(size / 4))
    while (count < 400 && (await rawPut(`${UID}/filler/${count}`, incompressible(size)))) count += 1;
}

type Workspace = ReturnType<typeof useWorkspace>;

// The provider as its consumers see it, once it has loaded.
function mountWorkspace(): Promise<() => Workspace> {
  let loaded: (latest: () => Workspace) => void = () => {};
  const ready = new Promise<() => Workspace>((resolve) => (loaded = resolve));
  const seen: { value?: Workspace } = {};
  const latest = () => {
    if (!seen.value) throw new Error("The workspace provider has not rendered.");
    return seen.value;
  };
  function Probe() {
    seen.value = useWorkspace();
    if (seen.value.ready) loaded(latest);
    return null;
  }
  const host = document.getElementById("root");
  if (!host) throw new Error("The harness has no root element.");
  createRoot(host).render(
    <WorkspaceProvider>
      <Probe />
    </WorkspaceProvider>,
  );
  return ready;
}

const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));

async function preferenceChange(quota: number): Promise<Pick<StoreReport, "preference" | "preferenceError" | "preferenceKept">> {
  const workspace = await mountWorkspace();
  await fillUp(quota);
  const preference = await outcome(() => workspace().update({ textSize: 19 }));
  // The failure is set before the change answers; it shows with the next render.
  for (let frame = 0; preference !== "stored" && workspace().error === null && frame < 600; frame++) await nextFrame();
  return { preference, preferenceError: workspace().error, preferenceKept: await present(`${UID}/preferences`) };
}

async function run(quota: number): Promise<StoreReport> {
  const text = incompressible(2 * quota);
  const put = await outcome(() => putRecord(`${UID}/documents`, [{ id: "d", name: "big.txt", text }]));
  const putKept = await present(`${UID}/documents`);
  const together = await outcome(() =>
    withRecords("readwrite", "Local save aborted.", async (records) => {
      records.put(`${UID}/small`, "fits");
      records.put(`${UID}/big`, text);
      // A read after the failed write fails too, as aborted; the caller still learns why.
      await records.get(`${UID}/small`);
    }),
  );
  const togetherKept = [await present(`${UID}/small`), await present(`${UID}/big`)];
  const meetingFirst = await outcome(() => saveMeetingLocally(firstMeeting, true, signedInUid));
  grownMeeting = { ...firstMeeting, segments: [...firstMeeting.segments, { id: "s2", at: 2, text }], updatedAt: 2 };
  const meetingGrown = await outcome(() => saveMeetingLocally(grownMeeting, true, signedInUid));
  const meetingSegments = ((await loadMeeting(UID, "m1"))?.segments ?? []).map((segment) => segment.id);
  const history = await outcome(() =>
    saveSessionHistory(UID, "s-history", [{ id: "a", type: "chat", question: "Q", answer: text, timestamp: 1 }], { startedAt: 0, durationSeconds: 1 }, signedInUid),
  );
  const historyKept = await present(`${UID}/pending-history/s-history`);
  return { put, putKept, together, togetherKept, meetingFirst, meetingGrown, meetingSegments, history, historyKept, ...(await preferenceChange(quota)) };
}

// The grown meeting once more, after the quota was raised: the segment that did not fit is
// written now.
async function saveAgain(): Promise<Array<{ id: string; length: number }>> {
  await saveMeetingLocally(grownMeeting, true, signedInUid);
  return ((await loadMeeting(UID, "m1"))?.segments ?? []).map((segment) => ({ id: segment.id, length: segment.text.length }));
}

window.storeHarness = { open: async () => void (await getRecord(`${UID}/preferences`)), run, saveAgain };

const params = new URLSearchParams(location.search);
if (params.get("report") === "title") {
  const quota = Number(params.get("quota"));
  void run(quota).then(
    (report) => (document.title = `done:${JSON.stringify(report)}`),
    (failure) => (document.title = `done:${JSON.stringify({ failure: String(failure) })}`),
  );
}
