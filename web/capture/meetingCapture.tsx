// Ties live listening to the running session's meeting record: one live controller per meeting,
// the record kept in step with its transcript, saved on the device every second and to the cloud
// every 30 seconds, a warning when no audio arrives, and a last save when the meeting ends.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { MeetingRecord } from "../records/meetingRecords";
import type { TranscriptionStart } from "../host/types";
import { errorCode } from "../ui/errorText";
import { isLive, LiveController, type LiveLink, type LivePhase, type Segment } from "./liveController";
import type { ReadChunks } from "./liveConnection";
import { MeetingContext, MeetingFinalTranscriptContext, MeetingTranscriptContext, type FinalTranscript, type MeetingContextValue } from "./MeetingContext";

export const STORAGE_UNAVAILABLE = "Local meeting storage is unavailable. Free disk space and restart before recording.";
export const CLOUD_REFUSED =
  "Saved on this device. Cloud sync is not permitted for this app version. You can continue listening and export from Workspace.";
export const CLOUD_UNAVAILABLE =
  "Saved on this device. Cloud sync is unavailable and will retry. Listening and Assist still work.";
export const LOCAL_SAVE_FAILED =
  "Local meeting save failed. Keep the app open and export the transcript before leaving.";
export const NO_AUDIO =
  "No audio frames are arriving. Check the microphone and Screen & System Audio Recording permissions, then pause and listen again.";
export const NO_MEETING = "Start a meeting first.";
export const SYSTEM_DEFAULT_MICROPHONE = "the system default";
export const NO_DESKTOP = "Live listening needs the Tesvar desktop app.";

export const LOCAL_SAVE_INTERVAL_MS = 1000;
export const CLOUD_SAVE_INTERVAL_MS = 30_000;
export const NO_AUDIO_AFTER_MS = 8000;

// The record store operations the capture uses.
export interface MeetingStore {
  loadMeeting(uid: string, id: string): Promise<MeetingRecord | undefined>;
  saveMeetingLocally(meeting: MeetingRecord, live: boolean): Promise<unknown>;
  saveMeetingToCloud(meeting: MeetingRecord, live: boolean): Promise<unknown>;
}

// The native capture commands, as the bridge offers them.
export interface CaptureCommands {
  start(includeMicrophone: boolean, microphoneDevice?: string | null): Promise<TranscriptionStart>;
  readChunks(): Promise<string[]>;
  cancel(): Promise<unknown>;
}

export interface MeetingServices {
  store: MeetingStore;
  capture(): CaptureCommands | undefined;
  connect(
    readChunks: ReadChunks,
    onText: (text: string) => void,
    onError: () => void,
    language: string,
  ): Promise<LiveLink>;
}

export interface CapturePreferences {
  saveHistory: boolean;
  microphoneDevice: string;
  transcriptionLanguage: string;
}

export interface MeetingCaptureProps {
  uid: string | null;
  session: { id: string; startedAt: Date } | null;
  lastEndedSessionId: string | null;
  preferences: CapturePreferences;
  preferencesReady: boolean;
  services: MeetingServices;
  children?: ReactNode;
}

// Holds the close of the previous meeting, so that a new one starts capture only after the old
// one has stopped it. One for the whole page.
let closeChain: Promise<unknown> = Promise.resolve();

// Runs `publish` at most once per frame, and, for what may wait, at most once every
// COMMIT_INTERVAL_MS however often it is asked for: a burst of transcript pieces reaches the DOM as
// one commit, and words arriving steadily repaint the overlay four times a second instead of with
// each piece. Each commit publishes what waits then, so the text is whole and nothing is dropped;
// a change that must not wait (the phase, an error) commits at the next frame. A hidden page draws
// no frames, so there a timer of one frame's length stands in for the frame (auto-answer reads the
// published transcript while the overlay is hidden); a frame asked for just before the page hid is
// stood in for a little later.
export const COMMIT_INTERVAL_MS = 250;
export const HIDDEN_FRAME_MS = 16;
export const MISSED_FRAME_MS = 100;
function pacedCommits(publish: () => void) {
  let frame = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let pacing: ReturnType<typeof setTimeout> | undefined;
  let last = -Infinity;
  const cancel = () => {
    if (frame) cancelAnimationFrame(frame);
    clearTimeout(timer);
    clearTimeout(pacing);
    frame = 0;
    timer = undefined;
    pacing = undefined;
  };
  const run = () => {
    cancel();
    last = Date.now();
    publish();
  };
  const atNextFrame = () => {
    if (document.visibilityState === "hidden") {
      timer = setTimeout(run, HIDDEN_FRAME_MS);
      return;
    }
    frame = requestAnimationFrame(run);
    timer = setTimeout(run, MISSED_FRAME_MS);
  };
  return {
    schedule(urgent: boolean) {
      if (frame || timer !== undefined) return;
      const wait = last + COMMIT_INTERVAL_MS - Date.now();
      if (urgent || wait <= 0) {
        clearTimeout(pacing);
        pacing = undefined;
        atNextFrame();
      } else if (pacing === undefined) {
        pacing = setTimeout(() => {
          pacing = undefined;
          atNextFrame();
        }, wait);
      }
    },
    // Publishes what waits now.
    flush: run,
    cancel,
  };
}

export function MeetingCapture({
  uid,
  session,
  lastEndedSessionId,
  preferences,
  preferencesReady,
  services,
  children,
}: MeetingCaptureProps) {
  const [phase, setPhase] = useState<LivePhase>("idle");
  const [segments, setSegments] = useState<Segment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [audioWarning, setAudioWarning] = useState<string | null>(null);
  const [microphoneDevice, setMicrophoneDevice] = useState<string | null>(null);

  const controllerRef = useRef<LiveController | null>(null);
  const commitsRef = useRef<ReturnType<typeof pacedCommits> | null>(null);
  const phaseRef = useRef<LivePhase>("idle");
  // The close of the meeting that ended last, with the transcript it delivers.
  const lastClose = useRef<{ meetingId: string; transcript: Promise<Segment[]> } | null>(null);
  // Read by the meeting's callbacks and its final save, which outlive the render that made them.
  const latest = useRef({ preferences, lastEndedSessionId, services });
  latest.current = { preferences, lastEndedSessionId, services };

  const sessionId = session?.id ?? null;
  const sessionStartedAt = session ? session.startedAt.getTime() : 0;

  useEffect(() => {
    if (!sessionId || !uid || !preferencesReady) return;
    const meetingId = sessionId;
    const owner = uid;
    const { store } = latest.current.services;
    let cancelled = false;
    let record: MeetingRecord | null = null;
    let controller: LiveController | null = null;
    let dirty = false;
    let saving = false;
    let lastAudio = 0;
    let captureStart = 0;
    // Whether the no-audio warning stands, so that reads clear it only then, not every 20 ms.
    let warned = false;
    let lastPhase: LivePhase = "idle";
    let published: { phase: LivePhase; segments: Segment[]; error: string | null } | null = null;
    let shown: { phase: LivePhase; error: string | null } = { phase: "idle", error: null };
    const commits = pacedCommits(() => {
      if (cancelled || !published) return;
      setPhase(published.phase);
      setSegments(published.segments);
      setError(published.error);
      shown = published;
      published = null;
    });
    commitsRef.current = commits;

    const capture = (): CaptureCommands => {
      const commands = latest.current.services.capture();
      if (!commands) throw new Error(NO_DESKTOP);
      return commands;
    };

    const save = async (cloud: boolean) => {
      if (!latest.current.preferences.saveHistory || saving) return;
      const saved = record;
      if (!saved || saved.id !== meetingId || saved.owner !== owner) return;
      saving = true;
      try {
        try {
          await store.saveMeetingLocally(saved, true);
          if (record === saved) dirty = false;
        } catch {
          if (!cancelled) setSaveError(LOCAL_SAVE_FAILED);
          return;
        }
        if (!cloud || !latest.current.preferences.saveHistory) return;
        try {
          await store.saveMeetingToCloud(saved, true);
          if (!cancelled) setSaveError(null);
        } catch (failure) {
          if (!cancelled) setSaveError(errorCode(failure) === "permission-denied" ? CLOUD_REFUSED : CLOUD_UNAVAILABLE);
        }
      } finally {
        saving = false;
      }
    };

    const deps = {
      start: async () => {
        const status = await capture().start(true, latest.current.preferences.microphoneDevice || null);
        lastAudio = captureStart = Date.now();
        if (!cancelled) setMicrophoneDevice(status.microphoneDevice ?? null);
        return status;
      },
      stop: () => capture().cancel(),
      connect: (onText: (text: string) => void, onError: () => void) =>
        latest.current.services.connect(
          async () => {
            const chunks = await capture().readChunks();
            if (chunks.length > 0) {
              lastAudio = Date.now();
              if (warned && !cancelled) {
                warned = false;
                setAudioWarning(null);
              }
            }
            return chunks;
          },
          onText,
          onError,
          latest.current.preferences.transcriptionLanguage,
        ),
      changed: (nextPhase: LivePhase, nextSegments: Segment[], nextError: string | null) => {
        if (cancelled) return;
        lastPhase = nextPhase;
        phaseRef.current = nextPhase;
        published = { phase: nextPhase, segments: nextSegments, error: nextError };
        commits.schedule(nextPhase !== shown.phase || nextError !== shown.error);
        if (record) {
          record = { ...record, segments: nextSegments, updatedAt: Date.now() };
          dirty = true;
        }
      },
    };

    void closeChain.then(async () => {
      if (cancelled) return;
      let stored: MeetingRecord | undefined;
      try {
        stored = await store.loadMeeting(owner, meetingId);
      } catch {
        if (!cancelled) setError(STORAGE_UNAVAILABLE);
        return;
      }
      if (cancelled) return;
      record = stored ?? {
            id: meetingId,
            owner,
            title: "Meeting",
            startedAt: sessionStartedAt,
            updatedAt: Date.now(),
            segments: [],
            notes: "",
            ended: false,
          };
      phaseRef.current = "idle";
      setSegments(record.segments);
      setPhase("idle");
      setError(null);
      setSaveError(null);
      setAudioWarning(null);
      controller = new LiveController(deps, record.segments);
      controllerRef.current = controller;
    });

    const localSaves = setInterval(() => {
      if (dirty) void save(false);
      const now = Date.now();
      if (lastPhase === "listening" && now - lastAudio > NO_AUDIO_AFTER_MS && now - captureStart > NO_AUDIO_AFTER_MS) {
        warned = true;
        setAudioWarning(NO_AUDIO);
      }
    }, LOCAL_SAVE_INTERVAL_MS);
    const cloudSaves = setInterval(() => void save(true), CLOUD_SAVE_INTERVAL_MS);

    return () => {
      cancelled = true;
      commits.cancel();
      if (commitsRef.current === commits) commitsRef.current = null;
      clearInterval(localSaves);
      clearInterval(cloudSaves);
      const closing = controller;
      controller = null;
      if (controllerRef.current === closing) controllerRef.current = null;
      // The closing controller publishes nothing more: the toolbar goes back to idle here.
      phaseRef.current = "idle";
      setPhase("idle");
      setError(null);
      setSaveError(null);
      setAudioWarning(null);
      if (record && record.id === meetingId)
        record = { ...record, ended: latest.current.lastEndedSessionId === meetingId, updatedAt: Date.now() };
      const closed: Promise<Segment[] | null> = closing ? closing.close() : closeChain.then(() => null);
      closeChain = closed.catch(() => {});
      const whenClosed = () => record?.segments ?? [];
      lastClose.current = {
        meetingId,
        transcript: closed.then((finalSegments) => finalSegments ?? whenClosed(), whenClosed),
      };
      void closed
        .then(async (finalSegments) => {
          const ending = record;
          if (!ending || ending.id !== meetingId || !latest.current.preferences.saveHistory) return;
          const last = { ...ending, segments: finalSegments ?? ending.segments, updatedAt: Date.now() };
          // After a sign-out the store refuses both (the owner changed): the record keeps what the
          // saves of every second stored, not marked ended.
          await store.saveMeetingLocally(last, true).catch(() => {});
          await store.saveMeetingToCloud(last, true).catch(() => {});
        })
        .catch(() => {});
    };
  }, [sessionId, sessionStartedAt, uid, preferencesReady]);

  // A new microphone takes effect at once while listening; otherwise at the next start.
  const seenMicrophone = useRef(preferences.microphoneDevice);
  useEffect(() => {
    if (seenMicrophone.current === preferences.microphoneDevice) return;
    seenMicrophone.current = preferences.microphoneDevice;
    void controllerRef.current?.switchMicrophone(preferences.microphoneDevice || SYSTEM_DEFAULT_MICROPHONE);
  }, [preferences.microphoneDevice]);

  const toggle = useCallback(async () => {
    const controller = controllerRef.current;
    if (!controller) throw new Error(NO_MEETING);
    if (isLive(phaseRef.current)) await controller.pause();
    else await controller.start();
    // The user's own press shows its outcome at once.
    commitsRef.current?.flush();
  }, []);

  const committed = useRef(segments);
  committed.current = segments;
  const transcript = useCallback(() => committed.current, []);
  const finalTranscript = useCallback<FinalTranscript>((meetingId) => {
    const close = lastClose.current;
    return close?.meetingId === meetingId ? close.transcript : Promise.resolve(committed.current);
  }, []);

  const value = useMemo<MeetingContextValue>(
    () => ({ phase, segments, error, saveError, audioWarning, microphoneDevice, toggle }),
    [phase, segments, error, saveError, audioWarning, microphoneDevice, toggle],
  );
  return (
    <MeetingContext.Provider value={value}>
      <MeetingTranscriptContext.Provider value={transcript}>
        <MeetingFinalTranscriptContext.Provider value={finalTranscript}>{children}</MeetingFinalTranscriptContext.Provider>
      </MeetingTranscriptContext.Provider>
    </MeetingContext.Provider>
  );
}
