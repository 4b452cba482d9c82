import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const SETTINGS = [
  "VITE_FIREBASE_API_KEY",
  "VITE_FIREBASE_AUTH_DOMAIN",
  "VITE_FIREBASE_PROJECT_ID",
  "VITE_FIREBASE_STORAGE_BUCKET",
  "VITE_FIREBASE_MESSAGING_SENDER_ID",
  "VITE_FIREBASE_APP_ID",
];
const INCOMPLETE = /^Firebase configuration is incomplete! Missing: apiKey, authDomain, projectId, storageBucket, messagingSenderId, appId\. /;

// The page's modules as a build without cloud configuration has them (whatever web/.env holds).
async function withoutConfiguration() {
  vi.resetModules();
  for (const name of SETTINGS) vi.stubEnv(name, "");
  const firebase = await import("./firebase");
  const { authService } = await import("./authService");
  const { sessionService } = await import("./sessionService");
  // The records layer reaches Firestore through the same handles.
  await import("../records/meetingRecords");
  return { firebase, authService, sessionService };
}

afterEach(() => vi.unstubAllEnvs());

describe("the Firebase handles", () => {
  it("are not built by importing the account layer; the first use fails with the configuration's error", async () => {
    const { firebase, authService, sessionService } = await withoutConfiguration();
    expect(firebase.currentAuthUser()).toBeNull();
    expect(authService.currentUser()).toBeNull();
    expect(() => firebase.firebaseApp()).toThrow(INCOMPLETE);
    expect(() => firebase.startCloud()).toThrow(INCOMPLETE);
    await expect(firebase.cloudAuth()).rejects.toThrow(INCOMPLETE);
    await expect(firebase.firestore()).rejects.toThrow(INCOMPLETE);
    await expect(firebase.cloudFunctions()).rejects.toThrow(INCOMPLETE);
    await expect(authService.signOut()).rejects.toThrow(INCOMPLETE);
    await expect(authService.getUserData("u1")).rejects.toThrow(INCOMPLETE);
    // The session checks need nobody signed in, which holds before any handle exists.
    await expect(sessionService.endSession("s1")).rejects.toThrow("Unauthorized: User must be authenticated");
  });

  it("leaves nothing subscribed when the module cannot be had, and unsubscribing stays safe", async () => {
    const { authService } = await withoutConfiguration();
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const heard = vi.fn();
    const unsubscribe = authService.onAuthStateChange(heard);
    await vi.waitFor(() => expect(errors).toHaveBeenCalled());
    expect((errors.mock.calls[0]?.[1] as Error).message).toMatch(INCOMPLETE);
    unsubscribe();
    expect(heard).not.toHaveBeenCalled();
  });
});

describe("retryWhenUnavailable", () => {
  let retryWhenUnavailable: (typeof import("./firebase"))["retryWhenUnavailable"];
  beforeEach(async () => {
    ({ retryWhenUnavailable } = (await withoutConfiguration()).firebase);
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  const unavailable = () => Object.assign(new Error("offline"), { code: "unavailable" });

  it("runs again after 1 and 2 seconds until the failure clears", async () => {
    const operation = vi.fn().mockRejectedValueOnce(unavailable()).mockRejectedValueOnce(unavailable()).mockResolvedValue("done");
    const result = retryWhenUnavailable(operation);
    await vi.advanceTimersByTimeAsync(999);
    expect(operation).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(operation).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(operation).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe("done");
  });

  it("gives up after four runs and throws the last failure", async () => {
    const operation = vi.fn().mockRejectedValue(unavailable());
    const result = retryWhenUnavailable(operation).catch((failure: unknown) => failure);
    await vi.advanceTimersByTimeAsync(1000 + 2000 + 4000);
    expect(await result).toMatchObject({ code: "unavailable" });
    expect(operation).toHaveBeenCalledTimes(4);
  });

  it("throws any other failure at once", async () => {
    const operation = vi.fn().mockRejectedValue(Object.assign(new Error("no"), { code: "permission-denied" }));
    await expect(retryWhenUnavailable(operation)).rejects.toThrow("no");
    expect(operation).toHaveBeenCalledTimes(1);
  });
});

describe("cloud configuration", () => {
  it("names every missing setting", async () => {
    const { checkSettings } = (await withoutConfiguration()).firebase;
    expect(() => checkSettings({ apiKey: "k", authDomain: " ", projectId: "p", storageBucket: "b" })).toThrow(
      /^Firebase configuration is incomplete! Missing: authDomain, messagingSenderId, appId\. /,
    );
  });
});
