// Checks of callable input. Every failure is `invalid-argument` with a sentence naming the field.
import { HttpsError, type CallableRequest } from "firebase-functions/v2/https";

import type { CallableName, RequestOf } from "./callables.generated";

export type Data = Record<string, unknown>;

// A request's fields as the caller sent them: any of them may be missing or of another kind.
// The checks below take only the names of its fields.
export type Untrusted<T> = { readonly [K in keyof T]?: unknown };
export type CallData<N extends CallableName> = Untrusted<RequestOf<N>>;

// Deeper than any callable's input goes. The SDK decodes a request recursively and overflows
// its stack on input nested some thousands deep, so depth is measured before it decodes.
const MAX_DEPTH = 16;

// The one kind of object the SDK decodes as something else: an encoded number. Any other
// object with an @type makes its decoding fail.
const NUMBER_TYPES = new Set(["type.googleapis.com/google.protobuf.Int64Value", "type.googleapis.com/google.protobuf.UInt64Value"]);

// A lone half of a surrogate pair is no text: Firestore and the AI refuse it.
const LONE_SURROGATE = /\p{Surrogate}/u;

// Why the SDK cannot decode `data`, in a sentence that names the top-level field holding the
// fault, or null. Without recursion, so any depth is measured.
function undecodable(data: unknown): string | null {
  if (data === null || typeof data !== "object") return null;
  const pending: [object, number, string][] = [[data, 0, "The request"]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [value, depth, field] = next;
    if (depth > MAX_DEPTH) return `${field} is nested deeper than ${MAX_DEPTH} levels.`;
    if (!Array.isArray(value) && "@type" in value && value["@type"]) {
      const encoded = value as { "@type": unknown; value?: unknown };
      if (NUMBER_TYPES.has(String(encoded["@type"])) && !Number.isNaN(parseFloat(String(encoded.value)))) continue;
      return `${field} holds a value of an unknown type.`;
    }
    for (const [key, child] of Object.entries(value))
      if (child !== null && typeof child === "object") pending.push([child, depth + 1, depth === 0 && !Array.isArray(data) ? key : field]);
  }
  return null;
}

type RawRequest = CallableRequest<unknown>["rawRequest"];

// Requests whose data the SDK could not decode, with the sentence that says why; the data
// itself is taken away before the SDK sees it.
const refused = new WeakMap<RawRequest, string>();

export function screenRequest(request: RawRequest): void {
  const body: unknown = request.body;
  if (body === null || typeof body !== "object" || !("data" in body)) return;
  const problem = undecodable(body.data);
  if (problem === null) return;
  refused.set(request, problem);
  body.data = null;
}

export function requestData(request: CallableRequest<unknown>): Data {
  const problem = refused.get(request.rawRequest);
  if (problem !== undefined) throw new HttpsError("invalid-argument", problem);
  const { data } = request;
  if (data === undefined || data === null) return {};
  if (typeof data !== "object" || Array.isArray(data)) throw new HttpsError("invalid-argument", "The request must be an object.");
  return data as Data;
}

// A document id of the caller's own: Firestore refuses slashes, "." and "..", and ids of the
// form __name__; the length keeps paths short.
export function documentId<T extends Data>(data: T, field: keyof T & string): string {
  const value = data[field];
  if (
    typeof value !== "string" ||
    value.length === 0 ||
    value.length > 128 ||
    value.includes("/") ||
    value === "." ||
    value === ".." ||
    /^__.*__$/.test(value) ||
    LONE_SURROGATE.test(value)
  )
    throw new HttpsError("invalid-argument", `${field} must be a document id: 1 to 128 characters without slashes.`);
  return value;
}

export function optionalText<T extends Data>(data: T, field: keyof T & string, fallback: string, maxLength: number): string {
  const value = data[field];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string" || value.length === 0 || value.length > maxLength || LONE_SURROGATE.test(value))
    throw new HttpsError("invalid-argument", `${field} must be a text of 1 to ${maxLength} characters.`);
  return value;
}

export function optionalObject<T extends Data>(data: T, field: keyof T & string): Data {
  const value = data[field];
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw new HttpsError("invalid-argument", `${field} must be an object.`);
  return value as Data;
}
