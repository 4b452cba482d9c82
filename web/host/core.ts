import { internals } from "./internals";

export type InvokeArgs = Record<string, unknown>;

const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

// The host drops a request whose JSON holds a lone surrogate without answering it, so every
// text leaves the page well-formed: a lone half becomes U+FFFD.
export function wellFormed(value: unknown): unknown {
  if (typeof value === "string") return value.replace(LONE_SURROGATE, "\uFFFD");
  if (Array.isArray(value)) return value.map(wellFormed);
  if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype)
    return Object.fromEntries(Object.entries(value).map(([key, entry]) => [wellFormed(key), wellFormed(entry)]));
  return value;
}

// Resolves with the command's JSON result; rejects with its error text.
export function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  return internals().invoke(cmd, wellFormed(args) as InvokeArgs) as Promise<T>;
}

export function transformCallback<T>(callback: (payload: T) => void, once = false): number {
  return internals().transformCallback(callback as (payload: unknown) => void, once);
}

export function unregisterCallback(id: number): void {
  internals().unregisterCallback(id);
}

// A streaming channel passed to a command as an argument. The host delivers its messages
// in the order the native side sent them and releases it when the native side ends it.
export class Channel<T = unknown> {
  readonly #inner = new (internals().Channel)();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
  }

  get id(): number {
    return this.#inner.id;
  }

  set onmessage(handler: (message: T) => void) {
    this.#inner.onmessage = handler as (message: unknown) => void;
  }

  toJSON(): string {
    return this.#inner.toJSON();
  }
}
