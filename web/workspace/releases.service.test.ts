import { describe, expect, it, vi } from "vitest";
import { checkRelease, manifestAddress, type ReleaseDeps } from "./releases.service";

const storage = { host: "firebasestorage.googleapis.com", bucket: "tesvar-app.appspot.com", manifestOrigin: "https://firebasestorage.googleapis.com" };
const download = (path: string) => `https://firebasestorage.googleapis.com/v0/b/tesvar-app.appspot.com/o/${path}`;
const GOOD_URL = download("releases%2Ftesvar-1.2.0.AppImage?alt=media");

interface Setup {
  signed?: { configured: boolean; version?: string | null };
  manifest?: unknown;
  status?: number;
  agree?: boolean;
  installed?: string;
  os?: [string, string];
}

function deps({ signed = { configured: false }, manifest, status = 200, agree = true, installed = "1.1.2", os = ["linux", "x86_64"] }: Setup) {
  const commands: Record<string, unknown> = {
    signed_update_status: signed,
    "plugin:os|os_type": os[0],
    "plugin:os|arch": os[1],
    "plugin:app|version": installed,
    install_signed_update: null,
  };
  const invoke = vi.fn(async (cmd: string) => commands[cmd]);
  const fetch = vi.fn(async (_input: string, _init?: RequestInit) => new Response(JSON.stringify(manifest ?? {}), { status }));
  const confirm = vi.fn(() => agree);
  const openExternal = vi.fn(async () => null);
  const all: ReleaseDeps = { invoke: invoke as ReleaseDeps["invoke"], fetch: fetch as unknown as typeof globalThis.fetch, confirm, openExternal, storage };
  return { all, invoke, fetch, confirm, openExternal };
}

const linux = (version: string, url = GOOD_URL) => ({ linux_appimage: { version, url } });

describe("checkRelease through the signed updater", () => {
  it.each([
    [{ configured: true, version: "1.2.0" }, true, "Version 1.2.0 is available.", true],
    [{ configured: true, version: "1.2.0" }, false, "Version 1.2.0 is available.", false],
    [{ configured: true, version: null }, true, "You have the latest published version.", false],
  ])("status %j, agreeing %s", async (signed, agree, text, installs) => {
    const setup = deps({ signed, agree });
    await expect(checkRelease(setup.all)).resolves.toBe(text);
    expect(setup.invoke.mock.calls.some(([cmd]) => cmd === "install_signed_update")).toBe(installs);
    if (installs) expect(setup.invoke).toHaveBeenCalledWith("install_signed_update", { expectedVersion: "1.2.0" });
    expect(setup.fetch).not.toHaveBeenCalled();
  });
});

describe("checkRelease through the public manifest", () => {
  it("reads the manifest without the cache and with a deadline", async () => {
    const setup = deps({ manifest: linux("1.1.2") });
    await checkRelease(setup.all);
    const [address, init] = setup.fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(address).toBe(manifestAddress(storage));
    expect(address).toBe("https://firebasestorage.googleapis.com/v0/b/tesvar-app.appspot.com/o/releases%2Flatest.json?alt=media");
    expect(init.cache).toBe("no-store");
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  it.each<[string, Setup, string]>([
    ["a newer release, agreed", { manifest: linux("1.2.0") }, "Version 1.2.0 is available. Install the downloaded package after ending your meeting."],
    ["a newer release, declined", { manifest: linux("1.2.0"), agree: false }, "Version 1.2.0 is available. Install the downloaded package after ending your meeting."],
    ["numbers, not text: 1.10.0 after 1.9.3", { manifest: linux("1.10.0"), installed: "1.9.3" }, "Version 1.10.0 is available. Install the downloaded package after ending your meeting."],
    ["equal versions", { manifest: linux("1.1.2") }, "You have the latest published version (1.1.2)."],
    ["an older release", { manifest: linux("1.0.9") }, "You have the latest published version (1.1.2)."],
    ["the macOS arm entry", { manifest: { mac_arm64: { version: "2.0.0", url: GOOD_URL } }, os: ["macos", "aarch64"] }, "Version 2.0.0 is available. Install the downloaded package after ending your meeting."],
  ])("%s", async (_name, setup, text) => {
    const fixture = deps(setup);
    await expect(checkRelease(fixture.all)).resolves.toBe(text);
    const opened = text.includes("Install the downloaded") && setup.agree !== false;
    expect(fixture.openExternal.mock.calls).toEqual(opened ? [[GOOD_URL]] : []);
  });

  it.each<[string, Setup, string]>([
    ["a status outside 200-299", { status: 503 }, "Release information is unavailable. Please try again later."],
    ["no entry for this platform", { manifest: { windows_x64: { version: "9.0.0", url: GOOD_URL } } }, "No release information is available for this device."],
    ["no url", { manifest: { linux_appimage: { version: "9.0.0" } } }, "No release information is available for this device."],
    ["two parts", { manifest: linux("1.2") }, "No release information is available for this device."],
    ["a leading v", { manifest: linux("v1.2.3") }, "No release information is available for this device."],
    ["an http address", { manifest: linux("1.2.0", GOOD_URL.replace("https:", "http:")) }, "Release download address could not be verified."],
    ["another host", { manifest: linux("1.2.0", "https://downloads.example.com/v0/b/tesvar-app.appspot.com/o/releases%2Fx") }, "Release download address could not be verified."],
    ["the host with a suffix", { manifest: linux("1.2.0", GOOD_URL.replace("googleapis.com/", "googleapis.com.example.net/")) }, "Release download address could not be verified."],
    ["user info naming the host", { manifest: linux("1.2.0", "https://firebasestorage.googleapis.com@example.net/v0/b/tesvar-app.appspot.com/o/releases%2Fx") }, "Release download address could not be verified."],
    ["user info before the host", { manifest: linux("1.2.0", "https://me@firebasestorage.googleapis.com/v0/b/tesvar-app.appspot.com/o/releases%2Fx") }, "Release download address could not be verified."],
    ["another bucket", { manifest: linux("1.2.0", download("releases%2Fx").replace("tesvar-app.appspot.com", "other.appspot.com")) }, "Release download address could not be verified."],
    ["a sibling folder", { manifest: linux("1.2.0", download("releases-old%2Fx")) }, "Release download address could not be verified."],
    ["the bucket named later in the path", { manifest: linux("1.2.0", "https://firebasestorage.googleapis.com/x/v0/b/tesvar-app.appspot.com/o/releases%2Fx") }, "Release download address could not be verified."],
    ["dot segments out of the folder", { manifest: linux("1.2.0", download("releases%2F/../../../other.appspot.com/o/releases%2Fx")) }, "Release download address could not be verified."],
    ["encoded dot segments", { manifest: linux("1.2.0", download("releases%2F/%2e%2e/%2e%2e/%2e%2e/x")) }, "Release download address could not be verified."],
  ])("refuses %s", async (_name, setup, text) => {
    const fixture = deps(setup);
    await expect(checkRelease(fixture.all)).rejects.toThrow(text);
    expect(fixture.confirm).not.toHaveBeenCalled();
    expect(fixture.openExternal).not.toHaveBeenCalled();
  });

  it("passes a network failure on with the browser's error", async () => {
    const fixture = deps({});
    fixture.fetch.mockRejectedValueOnce(new TypeError("Failed to fetch"));
    await expect(checkRelease(fixture.all)).rejects.toThrow("Failed to fetch");
  });

  it("gives up after 10 seconds with the platform's own timeout error", async () => {
    const platformTimeout = AbortSignal.timeout.bind(AbortSignal);
    const asked: number[] = [];
    // The platform's timeout signal, made to fire at once.
    const timeout = vi.spyOn(AbortSignal, "timeout").mockImplementation((ms) => {
      asked.push(ms);
      return platformTimeout(1);
    });
    try {
      const fixture = deps({});
      let signal: AbortSignal | undefined;
      fixture.fetch.mockImplementationOnce((_input, init) => {
        signal = init?.signal ?? undefined;
        return new Promise<Response>((_resolve, reject) => signal?.addEventListener("abort", () => reject(signal?.reason)));
      });
      const failure: unknown = await checkRelease(fixture.all).catch((caught: unknown) => caught);
      expect(asked).toEqual([10_000]);
      expect(failure).toBe(signal?.reason);
      expect((failure as Error).name).toBe("TimeoutError");
    } finally {
      timeout.mockRestore();
    }
  });
});
