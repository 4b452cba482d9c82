#!/usr/bin/env node
// A spoken language of tones for the local speech server: each of 24 tokens (words and the marks
// , . ?) is a pure tone on 400 + 200·k Hz. A token sounds for 100 ms followed by 60 ms of
// silence. The server recognises it, and tests and benchmarks synthesise phrases with it.
//
// Command line: node toneWords.mjs [--gain-db N] [--device SINK] [--lead-ms N] "okay . so what is your notice period ?"
// plays the phrase into the default PulseAudio sink (or SINK) through pacat, after N ms of silence.
import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

export const TONE_WORDS = Object.freeze([
  ".", ",", "?", "okay", "so", "what", "is", "your", "notice", "period", "I", "think",
  "hello", "how", "are", "you", "the", "we", "can", "start", "next", "week", "yes", "thanks",
]);

export const TONE_MS = 100;
export const SILENCE_MS = 60;
export const TOKEN_MS = TONE_MS + SILENCE_MS;
export const STREAM_RATE = 16000;
export const FRAME_SAMPLES = 320; // 20 ms at 16 kHz
export const DEFAULT_GAIN_DB = -6;

export const toneFrequency = (index) => 400 + 200 * index;

// The token indices of a phrase written as words separated by blanks; unknown words are refused.
export function phraseTokens(phrase) {
  const words = phrase.split(/\s+/).filter((word) => word !== "");
  return words.map((word) => {
    const index = TONE_WORDS.indexOf(word);
    if (index < 0) throw new Error(`"${word}" is not a tone word (${TONE_WORDS.join(" ")})`);
    return index;
  });
}

// Float samples in -1..1 of the phrase at `rate`, each token a tone and its silence, after
// `leadMs` of silence.
export function phraseSamples(phrase, { rate = STREAM_RATE, gainDb = DEFAULT_GAIN_DB, leadMs = 0 } = {}) {
  const tokens = phraseTokens(phrase);
  const amplitude = 10 ** (gainDb / 20);
  const toneLength = Math.round((rate * TONE_MS) / 1000);
  const tokenLength = Math.round((rate * TOKEN_MS) / 1000);
  const leadLength = Math.round((rate * leadMs) / 1000);
  const samples = new Float32Array(leadLength + tokens.length * tokenLength);
  tokens.forEach((token, position) => {
    const step = (2 * Math.PI * toneFrequency(token)) / rate;
    const offset = leadLength + position * tokenLength;
    for (let i = 0; i < toneLength; i += 1) samples[offset + i] = amplitude * Math.sin(step * i);
  });
  return samples;
}

export function toInt16(samples) {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    const v = Math.max(-1, Math.min(1, samples[i]));
    out[i] = v < 0 ? Math.trunc(v * 32768) : Math.trunc(v * 32767);
  }
  return out;
}

// The phrase as the native capture hands it to the page: Base64 chunks of 320 little-endian
// 16-bit samples, the last one padded with silence.
export function phraseChunks(phrase, options = {}) {
  const pcm = toInt16(phraseSamples(phrase, { ...options, rate: STREAM_RATE }));
  const chunks = [];
  for (let start = 0; start < pcm.length; start += FRAME_SAMPLES) {
    const chunk = new Int16Array(FRAME_SAMPLES);
    chunk.set(pcm.subarray(start, start + FRAME_SAMPLES));
    chunks.push(Buffer.from(chunk.buffer).toString("base64"));
  }
  return chunks;
}

// The text the service should hear for a phrase: its words, marks joined to the word before.
export function phraseText(phrase) {
  return phraseTokens(phrase)
    .map((index) => TONE_WORDS[index])
    .join(" ")
    .replace(/ ([,.?])/g, "$1");
}

// 20 ms frames of a 16 kHz stream, in stream order whatever the sizes of the pieces pushed.
// A frame is tone k when its level is above -40 dBFS and tone k holds most of its energy; three
// such frames in a row say k's word once.
export class ToneRecognizer {
  static LEVEL_FLOOR_DB = -40;
  static FRAMES_PER_WORD = 3;

  #frame = new Float64Array(FRAME_SAMPLES);
  #fill = 0;
  #runToken = -1;
  #runLength = 0;
  #onWord;
  #coefficients = TONE_WORDS.map((_, k) => 2 * Math.cos((2 * Math.PI * toneFrequency(k)) / STREAM_RATE));

  constructor(onWord) {
    this.#onWord = onWord;
  }

  // 16-bit samples, as an Int16Array.
  push(samples) {
    for (let i = 0; i < samples.length; i += 1) {
      this.#frame[this.#fill] = samples[i] / 32768;
      this.#fill += 1;
      if (this.#fill === FRAME_SAMPLES) {
        this.#classify();
        this.#fill = 0;
      }
    }
  }

  // The end of the stream: a partial frame counts as a frame padded with silence.
  flush() {
    if (this.#fill > 0) {
      this.#frame.fill(0, this.#fill);
      this.#classify();
      this.#fill = 0;
    }
    this.#runToken = -1;
    this.#runLength = 0;
  }

  frameToken(frame) {
    let energy = 0;
    for (let i = 0; i < frame.length; i += 1) energy += frame[i] * frame[i];
    if (energy === 0 || 10 * Math.log10(energy / frame.length) < ToneRecognizer.LEVEL_FLOOR_DB) return -1;
    let best = -1;
    let bestShare = 0.5;
    this.#coefficients.forEach((coefficient, k) => {
      let s1 = 0;
      let s2 = 0;
      for (let i = 0; i < frame.length; i += 1) {
        const s0 = frame[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      const power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
      const share = (2 * power) / (frame.length * energy);
      if (share > bestShare) {
        best = k;
        bestShare = share;
      }
    });
    return best;
  }

  #classify() {
    const token = this.frameToken(this.#frame);
    if (token === this.#runToken) this.#runLength += 1;
    else {
      this.#runToken = token;
      this.#runLength = 1;
    }
    if (token >= 0 && this.#runLength === ToneRecognizer.FRAMES_PER_WORD) this.#onWord(TONE_WORDS[token]);
  }
}

function parseCommandLine(argv) {
  const options = { gainDb: DEFAULT_GAIN_DB, device: null, leadMs: 0, phrase: [] };
  for (let i = 0; i < argv.length; i += 1) {
    const argument = argv[i];
    if (argument === "--gain-db") options.gainDb = Number(argv[++i]);
    else if (argument === "--device") options.device = argv[++i] ?? null;
    else if (argument === "--lead-ms") options.leadMs = Number(argv[++i]);
    else options.phrase.push(argument);
  }
  if (!Number.isFinite(options.gainDb) || options.gainDb > 0) throw new Error("--gain-db takes a number of decibels, at most 0");
  if (!Number.isFinite(options.leadMs) || options.leadMs < 0) throw new Error("--lead-ms takes a number of milliseconds, at least 0");
  return { ...options, phrase: options.phrase.join(" ") };
}

// Plays a phrase through pacat at 48 kHz; resolves when the sink has taken all of it.
export function playPhrase(phrase, { gainDb = DEFAULT_GAIN_DB, device = null, leadMs = 0 } = {}) {
  const rate = 48000;
  const pcm = toInt16(phraseSamples(phrase, { rate, gainDb, leadMs }));
  const args = ["--playback", "--raw", "--format=s16le", `--rate=${rate}`, "--channels=1"];
  if (device) args.push(`--device=${device}`);
  return new Promise((resolve, reject) => {
    const player = spawn("pacat", args, { stdio: ["pipe", "ignore", "inherit"] });
    player.on("error", reject);
    player.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`pacat ended with ${code}`))));
    player.stdin.end(Buffer.from(pcm.buffer));
  });
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  try {
    const { phrase, gainDb, device, leadMs } = parseCommandLine(process.argv.slice(2));
    if (phrase.trim() === "")
      throw new Error(`usage: toneWords.mjs [--gain-db N] [--device SINK] [--lead-ms N] "phrase" (words: ${TONE_WORDS.join(" ")})`);
    await playPhrase(phrase, { gainDb, device, leadMs });
  } catch (failure) {
    console.error(failure instanceof Error ? failure.message : String(failure));
    process.exit(1);
  }
}
