export declare const MODEL_PREFIX: string;
export declare const DEFAULT_WORD_MS: number;
export declare function pieces(text: string): string[];
export declare function startDevelopmentModel(options?: { port?: number; wordMs?: number }): Promise<{ origin: string; close(): Promise<void> }>;
