export declare const TONE_WORDS: readonly string[];
export declare const TONE_MS: number;
export declare const SILENCE_MS: number;
export declare const TOKEN_MS: number;
export declare const STREAM_RATE: number;
export declare const FRAME_SAMPLES: number;
export declare const DEFAULT_GAIN_DB: number;
export declare function toneFrequency(index: number): number;
export declare function phraseTokens(phrase: string): number[];
export interface PhraseOptions {
  rate?: number;
  gainDb?: number;
}
export declare function phraseSamples(phrase: string, options?: PhraseOptions): Float32Array;
export declare function toInt16(samples: Float32Array): Int16Array;
export declare function phraseChunks(phrase: string, options?: { gainDb?: number }): string[];
export declare function phraseText(phrase: string): string;
export declare function playPhrase(phrase: string, options?: { gainDb?: number; device?: string | null }): Promise<void>;
export declare class ToneRecognizer {
  // Frames of one tone in a row that make a word.
  static readonly FRAMES_PER_WORD: number;
  constructor(onWord: (word: string) => void);
  push(samples: Int16Array): void;
  flush(): void;
  frameToken(frame: ArrayLike<number>): number;
}
