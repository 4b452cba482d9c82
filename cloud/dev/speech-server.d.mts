export declare const ENDPOINT_PATH: string;
export declare const AUDIO_MIME_TYPE: string;
export declare const DEFAULT_PORT: number;
export interface SpeechServerOptions {
  port?: number;
  host?: string;
  firestore?: string;
  project?: string;
  textReplies?: boolean;
  // How often an open socket's lease is read again (default 1000 ms).
  leaseCheckMs?: number;
  log?: (line: string) => void;
  onWord?: (word: string, at: number) => void;
}
export interface SpeechServer {
  readonly port: number;
  readonly origin: string;
  goAway(): void;
  error(): void;
  drop(): void;
  restart(): Promise<void>;
  close(): Promise<void>;
}
export declare function startSpeechServer(options?: SpeechServerOptions): Promise<SpeechServer>;
