// Checks of callable input. Every failure is `invalid-argument` with a sentence naming the field.
import { HttpsError, type CallableRequest } from "firebase-functions/v2/https";

export type Data = Record<string, unknown>;

// Deeper than any callable's input goes. The SDK decodes a request recursively and overflows
// its stack on input nested some thousands deep, so depth is measured before it decodes.
export const MAX_DEPTH = 16;

// A lone half of a surrogate pair is no text: Firestore and the AI refuse it.
const LONE_SURROGATE = /\p{Surrogate}/u;

// The top-level field of `data` that is nested deeper than MAX_DEPTH ("" when `data` is not an
// object of fields), or null; without recursion, so any depth is measured.
export function tooDeepField(data: unknown): string | null {
  if (data === null || typeof data !== "object") return null;
  const pending: [object, number, string][] = [[data, 0, ""]];
  for (let next = pending.pop(); next; next = pending.pop()) {
    const [value, depth, field] = next;
    if (depth > MAX_DEPTH) return field;
    for (const [key, child] of Object.entries(value))
      if (child !== null && typeof child === "object") pending.push([child, depth + 1, depth === 0 && !Array.isArray(data) ? key : field]);
  }
  return null;
}

type RawRequest = CallableRequest<unknown>["rawRequest"];

// Requests whose data was too deep, with the field to name; the data itself is taken away
// before the SDK decodes it.
const tooDeep = new WeakMap<RawRequest, string>();

export function screenDepth(request: RawRequest): void {
  const body: unknown = request.body;
  if (body === null || typeof body !== "object" || !("data" in body)) return;
  const field = tooDeepField(body.data);
  if (field === null) return;
  tooDeep.set(request, field);
  body.data = null;
}

export function requestData(request: CallableRequest<unknown>): Data {
  const deep = tooDeep.get(request.rawRequest);
  if (deep !== undefined)
    throw new HttpsError("invalid-argument", `${deep || "The request"} is nested deeper than ${MAX_DEPTH} levels.`);
  const { data } = request;
  if (data === undefined || data === null) return {};
  if (typeof data !== "object" || Array.isArray(data)) throw new HttpsError("invalid-argument", "The request must be an object.");
  return data as Data;
}

// A document id of the caller's own: Firestore refuses slashes, "." and "..", and ids of the
// form __name__; the length keeps paths short.
export function documentId(data: Data, field: string): string {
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

export function optionalText(data: Data, field: string, fallback: string, maxLength: number): string {
  const value = data[field];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string" || value.length === 0 || value.length > maxLength || LONE_SURROGATE.test(value))
    throw new HttpsError("invalid-argument", `${field} must be a text of 1 to ${maxLength} characters.`);
  return value;
}

export function optionalObject(data: Data, field: string): Data {
  const value = data[field];
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw new HttpsError("invalid-argument", `${field} must be an object.`);
  return value as Data;
}
