import { replyKinds, type Commands, type ReplyKind } from "./contract.generated";
import { internals, type TesvarInternals } from "./internals";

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

// Runs a command with no contract types on a page interface, the one the host injected into
// this page unless another is given; a missing interface is a rejection, as any failure.
export async function invokeUnchecked(cmd: string, args: InvokeArgs = {}, host: TesvarInternals = internals()): Promise<unknown> {
  return checkReply(cmd, await host.invoke(cmd, wellFormed(args) as InvokeArgs));
}

export type Invoke = <K extends CommandName>(cmd: K, ...[args]: ArgsParameter<K>) => Promise<CommandResult<K>>;

// The typed command call of one page interface: resolves with the command's JSON result and
// rejects with its error text.
export function invokeOn(host: TesvarInternals): Invoke {
  return (cmd, ...[args]) => invokeUnchecked(cmd, (args ?? {}) as InvokeArgs, host) as Promise<CommandResult<typeof cmd>>;
}

// The same on the page interface the host injected into this page.
export const invoke: Invoke = (cmd, ...[args]) => invokeUnchecked(cmd, (args ?? {}) as InvokeArgs) as Promise<CommandResult<typeof cmd>>;

// A streaming channel passed to a command as an argument. The host delivers its messages
// in the order the native side sent them and releases it when the native side ends it.
export class Channel<T = unknown> {
  readonly #inner;

  constructor(onmessage?: (message: T) => void, host: TesvarInternals = internals()) {
    this.#inner = new host.Channel();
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
