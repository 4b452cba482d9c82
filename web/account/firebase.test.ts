import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../firebase.config", () => ({
  firebaseSettings: {
    apiKey: "demo-key",
    authDomain: "demo-tesvar.firebaseapp.com",
    projectId: "demo-tesvar",
    storageBucket: "demo-tesvar.appspot.com",
    messagingSenderId: "1",
    appId: "1:1:web:1",
  },
  localCloud: null,
}));
const enableNetwork = vi.hoisted(() => vi.fn(async () => {}));
vi.mock("firebase/firestore", async (original) => ({ ...(await original<object>()), enableNetwork }));

const { checkSettings, retryWhenUnavailable } = await import("./firebase");

const unavailable = () => Object.assign(new Error("offline"), { code: "unavailable" });

describe("retryWhenUnavailable", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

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
    expect(enableNetwork).toHaveBeenCalledTimes(2);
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
  it("names every missing setting", () => {
    expect(() => checkSettings({ apiKey: "k", authDomain: " ", projectId: "p", storageBucket: "b" })).toThrow(
      /^Firebase configuration is incomplete! Missing: authDomain, messagingSenderId, appId\. /,
    );
  });
});
