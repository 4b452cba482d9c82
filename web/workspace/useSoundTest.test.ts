import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { levelOf, useSoundTest } from "./useSoundTest";

// Fake media: streams whose tracks record stopping, an analyser that plays back given samples.
function fakeMedia(samples: () => number) {
  const tracks: Array<{ stop: ReturnType<typeof vi.fn> }> = [];
  const contexts: Array<{ close: ReturnType<typeof vi.fn> }> = [];
  const pending: Array<(stream: MediaStream) => void> = [];
  const getUserMedia = vi.fn(
    (_constraints: MediaStreamConstraints) =>
      new Promise<MediaStream>((resolve) => {
        const track = { stop: vi.fn() };
        tracks.push(track);
        pending.push(() => resolve({ getTracks: () => [track] } as unknown as MediaStream));
      }),
  );
  const enumerateDevices = vi.fn(async () => [
    { kind: "audioinput", deviceId: "default", label: "Default" },
    { kind: "audioinput", deviceId: "usb", label: "" },
    { kind: "videoinput", deviceId: "cam", label: "Camera" },
  ]);
  Object.defineProperty(navigator, "mediaDevices", { configurable: true, value: { getUserMedia, enumerateDevices } });
  class FakeAudioContext {
    close = vi.fn(async () => {});
    constructor() {
      contexts.push(this);
    }
    resume = async () => {};
    createAnalyser = () => ({
      fftSize: 0,
      getByteTimeDomainData: (target: Uint8Array) => target.fill(samples()),
    });
    createMediaStreamSource = () => ({ connect: () => {} });
  }
  vi.stubGlobal("AudioContext", FakeAudioContext);
  const grant = (index: number) => act(async () => pending[index]!({} as MediaStream));
  return { getUserMedia, tracks, contexts, grant };
}

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] }));
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(navigator, "mediaDevices");
});

describe("the microphone level", () => {
  it.each([
    [128, 0, false],
    [131, 9, false],
    [133, 16, true],
    [255, 100, true],
  ])("of samples at %i is %i", (value, level, sound) => expect(levelOf(new Uint8Array(256).fill(value))).toEqual({ level, sound }));
});

describe("the sound test", () => {
  it("opens exactly the chosen device, lists the inputs, and ends by itself after 15 seconds, its start with it", async () => {
    let value = 128;
    const media = fakeMedia(() => value);
    const { result } = renderHook(() => useSoundTest());
    let started!: Promise<void>;
    act(() => {
      started = result.current.start("usb");
    });
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: { deviceId: { exact: "usb" } } });
    let ended = false;
    void started.then(() => (ended = true));
    await media.grant(0);
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect(result.current.devices).toEqual([{ id: "usb", label: "Microphone" }]);
    expect([result.current.testing, result.current.detected, result.current.level]).toEqual([true, false, 0]);
    value = 200;
    await act(async () => vi.advanceTimersByTimeAsync(100));
    expect([result.current.detected, ended]).toEqual([true, false]);
    await act(async () => vi.advanceTimersByTimeAsync(15_000));
    await act(() => started);
    expect([result.current.testing, result.current.level]).toEqual([false, 0]);
    expect(media.tracks[0]!.stop).toHaveBeenCalled();
    expect(media.contexts[0]!.close).toHaveBeenCalled();
  });

  it("stops a stream that arrives after the test was stopped, and a newer start wins", async () => {
    const media = fakeMedia(() => 128);
    const { result } = renderHook(() => useSoundTest());
    act(() => {
      void result.current.start("");
    });
    expect(media.getUserMedia).toHaveBeenCalledWith({ audio: true });
    act(() => result.current.stop());
    act(() => {
      void result.current.start("");
    });
    await media.grant(0);
    expect(media.tracks[0]!.stop).toHaveBeenCalled();
    expect(media.contexts).toHaveLength(0);
    await media.grant(1);
    await act(async () => vi.advanceTimersByTimeAsync(50));
    expect(result.current.testing).toBe(true);
    expect(media.tracks[1]!.stop).not.toHaveBeenCalled();
  });

  it("fails plainly where the browser has no media capture", async () => {
    const { result } = renderHook(() => useSoundTest());
    await expect(result.current.start("")).rejects.toThrow("Microphone testing is unavailable here. Use your system sound settings.");
  });
});
