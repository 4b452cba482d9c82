// Checks of callable input. Every failure is `invalid-argument` with a sentence naming the field.
import { HttpsError } from "firebase-functions/v2/https";

export type Data = Record<string, unknown>;

export function requestData(data: unknown): Data {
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
    /^__.*__$/.test(value)
  )
    throw new HttpsError("invalid-argument", `${field} must be a document id: 1 to 128 characters without slashes.`);
  return value;
}

export function optionalText(data: Data, field: string, fallback: string, maxLength: number): string {
  const value = data[field];
  if (value === undefined || value === null) return fallback;
  if (typeof value !== "string" || value.length === 0 || value.length > maxLength)
    throw new HttpsError("invalid-argument", `${field} must be a text of 1 to ${maxLength} characters.`);
  return value;
}

export function optionalObject(data: Data, field: string): Data {
  const value = data[field];
  if (value === undefined || value === null) return {};
  if (typeof value !== "object" || Array.isArray(value)) throw new HttpsError("invalid-argument", `${field} must be an object.`);
  return value as Data;
}
