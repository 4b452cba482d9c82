import { replyKinds, type Commands, type ReplyKind } from "./contract.generated";
import { internals } from "./internals";

export type InvokeArgs = Record<string, unknown>;
export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];
// A command without arguments may be called without the object.
type ArgsParameter<K extends CommandName> = Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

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

function replyKind(value: unknown): ReplyKind | "undefined" {
  if (value === null) return "null";
  if (Array.isArray(value)) return "array";
  const kind = typeof value;
  return kind === "string" || kind === "number" || kind === "boolean" || kind === "object" ? kind : "undefined";
}

// A reply of another JSON kind than the contract gives the command is refused, so that a
// mismatched host is an error at the call instead of a wrong value further on.
export function checkReply(cmd: string, value: unknown): unknown {
  const expected = (replyKinds as Record<string, readonly ReplyKind[] | null | undefined>)[cmd];
  if (!expected) return value;
  const kind = replyKind(value);
  // The page-side fakes answer a null result with nothing.
  if (expected.includes(kind === "undefined" ? "null" : kind)) return value;
  throw `Command ${cmd} answered ${kind === "object" ? "an object" : kind === "array" ? "a list" : kind} where ${expected.join(" or ")} was expected`;
}

// Runs a command with no contract types: for tests of this module and of the host's wire.
export async function invokeUnchecked(cmd: string, args: InvokeArgs = {}): Promise<unknown> {
  return checkReply(cmd, await internals().invoke(cmd, wellFormed(args) as InvokeArgs));
}

// Resolves with the command's JSON result; rejects with its error text.
export function invoke<K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  return invokeUnchecked(cmd, (args ?? {}) as InvokeArgs) as Promise<CommandResult<K>>;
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
