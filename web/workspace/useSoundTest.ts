import { useCallback, useEffect, useRef, useState } from "react";

export const SOUND_TEST_MS = 15_000;
const SOUND_THRESHOLD = 0.025;
export const UNAVAILABLE = "Microphone testing is unavailable here. Use your system sound settings.";

export interface TestDevice {
  id: string;
  label: string;
}

export function levelOf(samples: Uint8Array): { level: number; sound: boolean } {
  let sum = 0;
  for (const sample of samples) {
    const value = (sample - 128) / 128;
    sum += value * value;
  }
  const rms = samples.length ? Math.sqrt(sum / samples.length) : 0;
  return { level: Math.min(100, Math.round(rms * 400)), sound: rms > SOUND_THRESHOLD };
}

interface Running {
  // Settles the test's start, which lasts as long as the test does.
  ended: () => void;
  stream: MediaStream;
  context: AudioContext | null;
  frame: number | null;
  timer: ReturnType<typeof setTimeout> | null;
}

// A test's start resolves when the test ends (stopped, or after 15 s), so whoever awaits it sees
// it running until then. Every start and stop takes a new generation; each asynchronous step
// checks that it is still the current one before it touches the stream, the audio context or
// the state.
export function useSoundTest() {
  const [testing, setTesting] = useState(false);
  const [level, setLevel] = useState(0);
  const [detected, setDetected] = useState(false);
  const [devices, setDevices] = useState<TestDevice[]>([]);
  const generation = useRef(0);
  const running = useRef<Running | null>(null);

  const release = useCallback(() => {
    const current = running.current;
    running.current = null;
    if (!current) return;
    if (current.frame !== null) cancelAnimationFrame(current.frame);
    if (current.timer !== null) clearTimeout(current.timer);
    current.stream.getTracks().forEach((track) => track.stop());
    void current.context?.close().catch(() => {});
    current.ended();
  }, []);

  const stop = useCallback(() => {
    generation.current += 1;
    release();
    setTesting(false);
    setLevel(0);
  }, [release]);

  const refreshDevices = useCallback(async () => {
    const media = navigator.mediaDevices;
    if (!media?.enumerateDevices) return;
    const list = await media.enumerateDevices();
    setDevices(
      list
        .filter((device) => device.kind === "audioinput" && device.deviceId !== "default" && device.deviceId !== "")
        .map((device) => ({ id: device.deviceId, label: device.label || "Microphone" })),
    );
  }, []);

  const start = useCallback(
    async (deviceId: string) => {
      release();
      const mine = ++generation.current;
      setDetected(false);
      setLevel(0);
      const media = typeof navigator === "undefined" ? undefined : navigator.mediaDevices;
      if (!media?.getUserMedia) throw new Error(UNAVAILABLE);
      setTesting(true);
      try {
        const stream = await media.getUserMedia({ audio: deviceId ? { deviceId: { exact: deviceId } } : true });
        if (mine !== generation.current) {
          stream.getTracks().forEach((track) => track.stop());
          return;
        }
        let ended = () => {};
        const over = new Promise<void>((resolve) => {
          ended = () => resolve();
        });
        const current: Running = { ended, stream, context: null, frame: null, timer: null };
        running.current = current;
        current.timer = setTimeout(() => {
          if (mine === generation.current) stop();
        }, SOUND_TEST_MS);
        await refreshDevices().catch(() => {});
        if (mine !== generation.current) return;
        const context = new AudioContext();
        current.context = context;
        await context.resume();
        if (mine !== generation.current) return;
        const analyser = context.createAnalyser();
        analyser.fftSize = 256;
        context.createMediaStreamSource(stream).connect(analyser);
        const samples = new Uint8Array(256);
        const frame = () => {
          if (mine !== generation.current) return;
          analyser.getByteTimeDomainData(samples);
          const reading = levelOf(samples);
          setLevel(reading.level);
          if (reading.sound) setDetected(true);
          current.frame = requestAnimationFrame(frame);
        };
        current.frame = requestAnimationFrame(frame);
        await over;
      } catch (failure) {
        if (mine === generation.current) stop();
        throw failure;
      }
    },
    [refreshDevices, release, stop],
  );

  useEffect(() => () => {
    generation.current += 1;
    release();
  }, [release]);

  return { testing, level, detected, devices, start, stop, refreshDevices };
}
