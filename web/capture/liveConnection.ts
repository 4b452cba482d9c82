// One connection to the live speech service: the opening handshake, the audio pump that pulls
// native chunks about every 20 ms, the transcript it sends back, and the lease of its token.
import type { RequestOf } from "../account/callables.generated";
import { setupMessage } from "./liveSetup";
import { TranscriptAccumulator } from "./transcript";

export const DEFAULT_LIVE_API_ORIGIN = "wss://generativelanguage.googleapis.com";
export const LIVE_ENDPOINT_PATH =
  "/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContentConstrained";
export const AUDIO_MIME_TYPE = "audio/pcm;rate=16000";
export const PUMP_INTERVAL_MS = 20;
export const CONNECT_TIMEOUT_MS = 8000;
export const FINISH_WAIT_MS = 750;
export const FRAGMENT_SETTLE_MS = 75;
export const RELEASE_TIMEOUT_MS = 5000;
export const RELEASE_RETRY_DELAY_MS = 500;

export const TOKEN_INCOMPLETE = "Live transcription token was incomplete.";
export const CONNECT_TIMED_OUT = "Live transcription connection timed out.";
export const CONNECT_FAILED = "Live transcription connection failed.";

export type ReadChunks = () => Promise<string[]>;
type Timer = ReturnType<typeof setTimeout>;

// The socket URL carries the token: it is built here and never shown or logged.
function endpointUrl(token: string): string {
  // The page build has checked the setting (wss://, or ws:// to loopback only).
  const origin = (import.meta.env.VITE_LIVE_API_ORIGIN?.trim() || DEFAULT_LIVE_API_ORIGIN).replace(/\/$/, "");
  return `${origin}${LIVE_ENDPOINT_PATH}?access_token=${encodeURIComponent(token)}`;
}

function audioMessage(chunk: string): string {
  return JSON.stringify({ realtimeInput: { audio: { data: chunk, mimeType: AUDIO_MIME_TYPE } } });
}

const END_OF_AUDIO = JSON.stringify({ realtimeInput: { audioStreamEnd: true } });

const decoder = new TextDecoder();

// Frames arrive as array buffers and are decoded at once, so they are handled in arrival order.
function frameText(data: unknown): string {
  if (typeof data === "string") return data;
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return decoder.decode(data);
  if (data !== null && typeof data === "object" && typeof (data as ArrayBuffer).byteLength === "number")
    return decoder.decode(new Uint8Array(data as ArrayBuffer));
  return "";
}

function parseFrame(data: unknown): Record<string, unknown> | null {
  const text = frameText(data);
  if (text === "") return null;
  try {
    const value: unknown = JSON.parse(text);
    return value !== null && typeof value === "object" ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function serverContent(message: Record<string, unknown>): Record<string, unknown> | null {
  const content = message.serverContent;
  return content !== null && typeof content === "object" ? (content as Record<string, unknown>) : null;
}

function transcriptFragment(message: Record<string, unknown>): string | null {
  const transcription = serverContent(message)?.inputTranscription;
  if (transcription === null || typeof transcription !== "object") return null;
  const text = (transcription as { text?: unknown }).text;
  return typeof text === "string" ? text : null;
}

export class LiveConnection {
  private pumpTimer: Timer | null = null;
  private inFlightPoll: Promise<void> | null = null;
  private pumpStarted = false;
  private closed = false;
  private failed = false;
  private finishing = false;
  private readonly transcript = new TranscriptAccumulator();
  private finishSignal: (() => void) | null = null;
  private finishTimer: Timer | null = null;
  private fragmentSettleTimer: Timer | null = null;

  private constructor(
    private readonly socket: WebSocket,
    private readonly readChunks: ReadChunks,
    private readonly onTranscript: (text: string) => void,
    private readonly onError: () => void,
    private readonly onClose: () => void,
  ) {
    socket.onmessage = (event) => this.handleMessage(event.data);
    socket.onerror = () => {
      this.markFailed();
      this.cancel();
    };
    socket.onclose = () => {
      if (!this.finishing && !this.closed) this.markFailed();
      this.cancel();
    };
  }

  // Resolves once the service has acknowledged the setup; rejects with one of the texts above.
  static connect(
    token: string,
    model: string,
    readChunks: ReadChunks,
    onTranscript: (text: string) => void,
    onError: () => void,
    language = "auto",
    onClose: () => void = () => {},
  ): Promise<LiveConnection> {
    return new Promise((resolve, reject) => {
      let socket: WebSocket;
      try {
        socket = new WebSocket(endpointUrl(token));
      } catch {
        // WebKit throws when the content-security policy refuses the address. The error names
        // the URL, and with it the token, so it goes no further.
        reject(new Error(CONNECT_FAILED));
        return;
      }
      socket.binaryType = "arraybuffer";
      let settled = false;
      const settle = (outcome: () => void) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        outcome();
      };
      const fail = (text: string) =>
        settle(() => {
          socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
          socket.close();
          reject(new Error(text));
        });
      const timer = setTimeout(() => fail(CONNECT_TIMED_OUT), CONNECT_TIMEOUT_MS);
      socket.onerror = () => fail(CONNECT_FAILED);
      socket.onclose = () => fail(CONNECT_FAILED);
      socket.onopen = () => {
        if (!settled) socket.send(setupMessage(model, language));
      };
      socket.onmessage = (event) => {
        if (!parseFrame(event.data)?.setupComplete) return;
        settle(() => {
          socket.onopen = null;
          resolve(new LiveConnection(socket, readChunks, onTranscript, onError, onClose));
        });
      };
    });
  }

  isConnected(): boolean {
    return !this.closed && !this.failed && this.socket.readyState === WebSocket.OPEN;
  }

  snapshot(): string {
    return this.transcript.value();
  }

  startAudioPump(): void {
    if (this.closed || this.pumpStarted) return;
    this.pumpStarted = true;
    this.schedulePoll(0);
  }

  pauseAudioPump(): void {
    this.pumpStarted = false;
    this.stopPumpTimer();
  }

  // Sends what has been captured so far, ends the audio, waits briefly for the last words (75
  // quiet ms after one, at most 750 ms), then closes. The final transcript, or null when
  // nothing was heard.
  async finish(): Promise<string | null> {
    if (this.closed) return this.transcript.value() || null;
    this.finishing = true;
    this.pauseAudioPump();
    try {
      if (this.inFlightPoll) await this.inFlightPoll;
      await this.pollOnce();
    } catch {
      this.markFailed();
    }
    if (this.socketOpen()) {
      this.socket.send(END_OF_AUDIO);
      await new Promise<void>((resolve) => {
        this.finishSignal = resolve;
        this.finishTimer = setTimeout(() => this.endFinishWait(), FINISH_WAIT_MS);
      });
    }
    const value = this.transcript.value();
    this.cancel();
    return value || null;
  }

  cancel(): void {
    if (this.closed) return;
    this.closed = true;
    this.pauseAudioPump();
    this.clearSettleTimer();
    this.endFinishWait();
    const state = this.socket.readyState;
    if (state === WebSocket.OPEN || state === WebSocket.CONNECTING) this.socket.close();
    this.onClose();
  }

  private socketOpen(): boolean {
    return this.socket.readyState === WebSocket.OPEN;
  }

  private markFailed(): void {
    if (this.failed) return;
    this.failed = true;
    this.pauseAudioPump();
    this.onError();
  }

  private stopPumpTimer(): void {
    if (this.pumpTimer !== null) clearTimeout(this.pumpTimer);
    this.pumpTimer = null;
  }

  private clearSettleTimer(): void {
    if (this.fragmentSettleTimer !== null) clearTimeout(this.fragmentSettleTimer);
    this.fragmentSettleTimer = null;
  }

  private endFinishWait(): void {
    if (this.finishTimer !== null) clearTimeout(this.finishTimer);
    this.finishTimer = null;
    this.clearSettleTimer();
    const signal = this.finishSignal;
    this.finishSignal = null;
    signal?.();
  }

  private schedulePoll(delay: number): void {
    if (this.closed || this.failed || this.finishing || !this.pumpStarted) return;
    this.stopPumpTimer();
    this.pumpTimer = setTimeout(() => {
      this.pumpTimer = null;
      const began = Date.now();
      this.pollOnce().then(
        () => this.schedulePoll(Math.max(0, PUMP_INTERVAL_MS - (Date.now() - began))),
        () => {
          this.markFailed();
          this.cancel();
        },
      );
    }, delay);
  }

  // One chunk read at a time: a second caller waits for the read in flight.
  private pollOnce(): Promise<void> {
    if (this.closed || !this.socketOpen()) return Promise.resolve();
    if (this.inFlightPoll) return this.inFlightPoll;
    const poll = (async () => {
      const chunks = await this.readChunks();
      for (const chunk of chunks) {
        if (this.closed || !this.socketOpen()) break;
        this.socket.send(audioMessage(chunk));
      }
    })();
    const tracked = poll.finally(() => {
      if (this.inFlightPoll === tracked) this.inFlightPoll = null;
    });
    this.inFlightPoll = tracked;
    return tracked;
  }

  private handleMessage(data: unknown): void {
    try {
      const message = parseFrame(data);
      if (!message) return;
      if (message.error || message.goAway) {
        this.markFailed();
        this.cancel();
        return;
      }
      const fragment = transcriptFragment(message);
      if (fragment !== null) {
        const value = this.transcript.append(fragment);
        if (value !== null) {
          this.onTranscript(value);
          // The service sends the transcription apart from its reply, in no order with the
          // reply's turnComplete: the wait ends once the transcription itself has gone quiet.
          if (this.finishing && this.finishSignal) {
            this.clearSettleTimer();
            this.fragmentSettleTimer = setTimeout(() => this.endFinishWait(), FRAGMENT_SETTLE_MS);
          }
        }
      }
    } catch {
      // A misbehaving callback must not break the socket's handling of later frames.
    }
  }
}

// The two lease callables, built by the caller on the page's Firebase functions handle. The
// lease is read as the service sent it: one without a token or a model is refused.
export interface LeaseCallables {
  create(data: RequestOf<"createLiveTranscriptionToken">): Promise<{ data: unknown }>;
  release(data: RequestOf<"releaseLiveTranscriptionToken">): Promise<unknown>;
}

interface Lease {
  token?: unknown;
  model?: unknown;
  leaseId?: unknown;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function releaseLease(callables: LeaseCallables, leaseId: string): Promise<void> {
  for (let attempt = 0; attempt < 2; attempt += 1) {
    if (attempt > 0) await wait(RELEASE_RETRY_DELAY_MS);
    try {
      await callables.release({ leaseId });
      return;
    } catch {
      // tried once more, then given up: an unreleased lease expires on the cloud side
    }
  }
}

// Leases a token, opens a connection with it, and releases the lease once when the connection
// closes for any reason or could not be made.
export async function connectLiveTranscription(
  callables: LeaseCallables,
  readChunks: ReadChunks,
  onTranscript: (text: string) => void,
  onError: () => void,
  language = "auto",
): Promise<LiveConnection> {
  const answer = await callables.create({ language });
  const lease: Lease = answer.data !== null && typeof answer.data === "object" ? (answer.data as Lease) : {};
  let released = false;
  const release = () => {
    if (released || typeof lease.leaseId !== "string" || lease.leaseId === "") return;
    released = true;
    void releaseLease(callables, lease.leaseId);
  };
  if (typeof lease.token !== "string" || !lease.token || typeof lease.model !== "string" || !lease.model) {
    release();
    throw new Error(TOKEN_INCOMPLETE);
  }
  try {
    return await LiveConnection.connect(lease.token, lease.model, readChunks, onTranscript, onError, language, release);
  } catch (failure) {
    release();
    throw failure;
  }
}
