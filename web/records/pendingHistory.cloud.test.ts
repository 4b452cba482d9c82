import { doc, getDoc } from "firebase/firestore";
import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  bringPageOnline,
  cloudSuite,
  historyItem as item,
  historyMeta as meta,
  loadRules,
  OWN_RULES,
  REFUSING_RULES,
  signedInOnPage,
  takePageOffline,
} from "../testing/pageCloud";
import { CLOUD_WAIT_MS, setCloudWait } from "./cloudWrites";
import { getRecord } from "./recordStore";
import { flushPendingHistory, HISTORY_REFUSED_TEXT, lostHistorySessions, saveSessionHistory } from "./sessionHistory";

const suite = cloudSuite("pending-device", "pending-user");
let uid = "";
const header = (sessionId: string) => doc(suite.device.db, "users", uid, "sessionHistory", sessionId);

beforeEach(() => {
  uid = suite.uid;
});

describe("pending history", () => {
  it("keeps an entry pending while offline and uploads it once online", async () => {
    setCloudWait(1000);
    await takePageOffline();
    await expect(saveSessionHistory(uid, "s2", [item("a")], meta, signedInOnPage)).rejects.toMatchObject({ code: "unavailable" });
    expect(await getRecord(`${uid}/pending-history/s2`)).toBeDefined();
    await bringPageOnline();
    await vi.waitFor(() => flushPendingHistory(uid, signedInOnPage), { timeout: 20_000, interval: 500 });
    expect(await getRecord(`${uid}/pending-history/s2`)).toBeUndefined();
    expect((await getDoc(header("s2"))).get("qaCount")).toBe(1);
  });

  it("lets an upload that outlasted the wait remove its entry when it lands, and uploads it only once", async () => {
    setCloudWait(1);
    await expect(saveSessionHistory(uid, "s5", [item("a"), item("b")], meta, signedInOnPage)).rejects.toMatchObject({ code: "unavailable" });
    await vi.waitFor(async () => expect((await getDoc(header("s5"))).get("qaCount")).toBe(2), { timeout: 20_000, interval: 200 });
    const savedAt = (await getDoc(header("s5"))).get("savedAt");
    await vi.waitFor(async () => expect(await getRecord(`${uid}/pending-history/s5`)).toBeUndefined(), { timeout: 10_000, interval: 100 });
    setCloudWait(CLOUD_WAIT_MS);
    await flushPendingHistory(uid, signedInOnPage);
    expect((await getDoc(header("s5"))).get("savedAt")).toEqual(savedAt);
  });

  it("keeps an entry the rules refuse on the device, tells the caller, and sends it no more", async () => {
    await loadRules(REFUSING_RULES);
    try {
      const refused = await saveSessionHistory(uid, "s3", [item("a")], meta, signedInOnPage).catch((failure: unknown) => failure);
      expect(lostHistorySessions(refused)).toEqual(["s3"]);
      expect((refused as Error).message).toBe(HISTORY_REFUSED_TEXT);
    } finally {
      await loadRules(OWN_RULES);
    }
    expect(await getRecord(`${uid}/pending-history/s3`)).toMatchObject({ sessionId: "s3", refused: true });
    await flushPendingHistory(uid, signedInOnPage);
    expect((await getDoc(header("s3"))).exists()).toBe(false);
    // A new save of the session is a new entry, and goes up.
    await saveSessionHistory(uid, "s3", [item("a"), item("b")], meta, signedInOnPage);
    expect((await getDoc(header("s3"))).get("qaCount")).toBe(2);
    expect(await getRecord(`${uid}/pending-history/s3`)).toBeUndefined();
  });

  it("uploads straight from memory when the pending write fails", async () => {
    vi.spyOn(IDBObjectStore.prototype, "put").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    await saveSessionHistory(uid, "s4", [item("a")], meta, signedInOnPage);
    expect((await getDoc(header("s4"))).get("qaCount")).toBe(1);
  });
});
