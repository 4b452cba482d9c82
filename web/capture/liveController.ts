// Turns the wish to listen or pause into speech connections and native capture starts and stops,
// keeps listening alive across failures and the regular renewal of the connection, and builds
// the meeting's transcript as segments. It knows nothing of React, storage or the bridge.
import type { Segment } from "../records/meetingRecords";
import type { TranscriptionStart } from "../host/types";
import { errorText } from "../ui/errorText";
import { CONNECT_FAILED } from "./liveConnection";

export type { Segment } from "../records/meetingRecords";
export type LivePhase = "idle" | "connecting" | "listening" | "paused" | "recovering";

// Listening, or on its way back to it: the phases a pause or a stop has to end.
export const isLive = (phase: LivePhase) => phase === "listening" || phase === "connecting" || phase === "recovering";

// What the controller needs of a speech connection.
export interface LiveLink {
  isConnected(): boolean;
  startAudioPump(): void;
  pauseAudioPump(): void;
  finish(): Promise<string | null>;
  cancel(): void;
}

export interface LiveControllerDeps {
  start(): Promise<TranscriptionStart>;
  stop(): Promise<unknown>;
  connect(onText: (text: string) => void, onError: () => void): Promise<LiveLink>;
  changed(phase: LivePhase, segments: Segment[], error: string | null): void;
}

export const RENEWAL_MS = 270_000;
export const RECOVERY_DELAY_MS = 2000;
export const MAX_RETRY_DELAY_MS = 60_000;

export const PAUSED_NOTE = "Listening paused by you.";
export const INTERRUPTED_NOTE = "Connection interrupted; speech during recovery may be missing.";
export const RENEWED_NOTE = "Live connection renewed; a brief capture gap is possible.";
export const switchedNote = (name: string) => `Switched microphone to ${name}; a brief capture gap is possible.`;
export const INTERRUPTED_ERROR = "Connection interrupted. Your transcript is preserved.";
export const CLOSED_BEFORE_LISTENING = "Live connection closed before listening started.";

export const retryDelay = (attempts: number) => Math.min(MAX_RETRY_DELAY_MS, 2000 * 2 ** attempts);

// A start that fails for want of a network has no sentence of its own: it reads as the failed
// connection it is.
function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return errorText(failure, CONNECT_FAILED);
  return String(failure);
}

type Timer = ReturnType<typeof setTimeout>;

export class LiveController {
  private connection: LiveLink | null = null;
  private phase: LivePhase = "idle";
  private readonly segments: Segment[];
  private segmentId = "";
  private generation = 0;
  private error: string | null = null;
  private desired = false;
  private closed = false;
  private queue: Promise<void> = Promise.resolve();
  private rotation: Timer | null = null;
  private retry: Timer | null = null;
  private attempts = 0;

  constructor(
    private readonly deps: LiveControllerDeps,
    segments: readonly Segment[] = [],
  ) {
    this.segments = segments.map((segment) => ({ ...segment }));
  }

  start(): Promise<void> {
    if (this.closed) return Promise.resolve();
    this.desired = true;
    this.clearRetry();
    return this.serialize(() => this.open());
  }

  pause(): Promise<void> {
    this.desired = false;
    this.clearRetry();
    return this.serialize(async () => {
      this.connection?.pauseAudioPump();
      await this.deps.stop();
      if (this.phase === "listening") this.gap(PAUSED_NOTE);
      this.phase = "paused";
      this.publish();
    });
  }

  switchMicrophone(name: string): Promise<void> {
    return this.serialize(async () => {
      const connection = this.connection;
      if (this.closed || this.phase !== "listening" || !connection?.isConnected()) return;
      try {
        connection.pauseAudioPump();
        await this.deps.stop();
        this.gap(switchedNote(name));
        this.applyStatus(await this.deps.start());
        if (this.closed || !this.desired) {
          await this.deps.stop();
          return;
        }
        connection.startAudioPump();
        this.publish();
      } catch (failure) {
        await this.failStart(failure);
      }
    });
  }

  async close(): Promise<Segment[]> {
    this.desired = false;
    this.closed = true;
    this.clearRotation();
    this.clearRetry();
    this.generation += 1;
    await this.queue;
    const connection = this.connection;
    this.connection = null;
    const text = connection ? await connection.finish().catch(() => null) : null;
    if (text && text.trim() !== "") {
      const segment = this.segments.find((candidate) => candidate.id === this.segmentId);
      if (segment) segment.text = text;
      else this.segments.push({ id: this.segmentId, at: Date.now(), text });
    }
    connection?.cancel();
    await this.deps.stop().catch(() => {});
    return this.segments.map((segment) => ({ ...segment }));
  }

  private publish(): void {
    if (this.closed) return;
    this.deps.changed(
      this.phase,
      this.segments.map((segment) => ({ ...segment })),
      this.error,
    );
  }

  // Runs after every earlier task has settled; a failure leaves listening paused with its text.
  private serialize(task: () => Promise<void>): Promise<void> {
    const run = this.queue.then(task).catch((failure: unknown) => {
      if (this.closed) return;
      this.error = failureMessage(failure);
      this.phase = "paused";
      this.publish();
    });
    this.queue = run;
    return run;
  }

  private text(text: string, id = this.segmentId): void {
    if (this.closed || text.trim() === "") return;
    const segment = this.segments.find((candidate) => candidate.id === id);
    if (segment) segment.text = text;
    else this.segments.push({ id, at: Date.now(), text });
    this.publish();
  }

  private gap(text: string): void {
    this.segments.push({ id: crypto.randomUUID(), at: Date.now(), text, gap: true });
  }

  private applyStatus(status: TranscriptionStart): void {
    this.error = status.microphoneError || status.microphoneNotice || null;
  }

  private async open(): Promise<void> {
    if (this.closed || !this.desired || this.phase === "listening") return;
    this.phase = "connecting";
    this.error = null;
    this.publish();
    try {
      if (!this.connection?.isConnected()) {
        this.generation += 1;
        const generation = this.generation;
        this.connection?.cancel();
        this.connection = null;
        const segmentId = crypto.randomUUID();
        this.segmentId = segmentId;
        this.connection = await this.deps.connect(
          (text) => {
            if (this.generation === generation) this.text(text, segmentId);
          },
          () => {
            if (this.generation === generation) this.recover();
          },
        );
        this.restartRotation();
      }
      const connection = this.connection;
      const generation = this.generation;
      if (!this.desired || this.closed) {
        connection.cancel();
        this.connection = null;
        return;
      }
      if (!connection.isConnected()) throw new Error(CLOSED_BEFORE_LISTENING);
      const status = await this.deps.start();
      if (!this.desired || this.closed) {
        await this.deps.stop();
        connection.cancel();
        if (this.connection === connection) this.connection = null;
        return;
      }
      // The connection may have failed while capture was starting; listening on it would hear nothing.
      if (this.connection !== connection || this.generation !== generation || !connection.isConnected())
        throw new Error(CLOSED_BEFORE_LISTENING);
      this.applyStatus(status);
      connection.startAudioPump();
      this.phase = "listening";
      this.attempts = 0;
      this.publish();
    } catch (failure) {
      await this.failStart(failure);
    }
  }

  private async failStart(failure: unknown): Promise<void> {
    await this.deps.stop().catch(() => {});
    this.error = failureMessage(failure);
    this.generation += 1;
    this.connection?.cancel();
    this.connection = null;
    this.scheduleRecovery(retryDelay(this.attempts));
    this.attempts += 1;
  }

  private recover(): void {
    if (this.closed) return;
    this.gap(INTERRUPTED_NOTE);
    this.error = INTERRUPTED_ERROR;
    this.connection?.pauseAudioPump();
    this.scheduleRecovery(RECOVERY_DELAY_MS);
  }

  private scheduleRecovery(delay: number): void {
    if (this.closed) return;
    this.phase = this.desired ? "recovering" : "paused";
    this.publish();
    this.clearRetry();
    void this.serialize(async () => {
      await this.deps.stop();
    });
    if (this.desired) this.retry = setTimeout(() => void this.start(), delay);
  }

  private rotate(): Promise<void> {
    return this.serialize(async () => {
      const connection = this.connection;
      // A connection that already failed is being replaced by recovery, not renewed.
      if (this.closed || !connection?.isConnected()) return;
      // Raised first: the finishing connection's own failure (a paused capture has nothing to
      // read) belongs to a connection that is being replaced and must not start a recovery.
      this.generation += 1;
      const text = await connection.finish().catch(() => null);
      if (text) this.text(text);
      connection.cancel();
      this.connection = null;
      await this.deps.stop();
      this.phase = "paused";
      if (this.desired) {
        this.gap(RENEWED_NOTE);
        await this.open();
      } else {
        this.publish();
      }
    });
  }

  private restartRotation(): void {
    this.clearRotation();
    this.rotation = setTimeout(() => {
      this.rotation = null;
      void this.rotate();
    }, RENEWAL_MS);
  }

  private clearRotation(): void {
    if (this.rotation !== null) clearTimeout(this.rotation);
    this.rotation = null;
  }

  private clearRetry(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }
}
