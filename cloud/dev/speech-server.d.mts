export declare const ENDPOINT_PATH: string;
export declare const AUDIO_MIME_TYPE: string;
export declare const DEFAULT_PORT: number;
export interface SpeechServerOptions {
  port?: number;
  host?: string;
  firestore?: string;
  project?: string;
  textReplies?: boolean;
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
