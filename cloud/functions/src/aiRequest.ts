// The AI proxy's request body: {op, parts, systemInstruction?, sessionId?}. `parts` holds either
// conversation turns ({role, parts}) or bare parts, which become one user turn. Every refusal is
// a sentence naming the field.

export const OPS = ["chat", "image", "research", "suggestions", "summary"] as const;
export type Op = (typeof OPS)[number];

// Streamed ops answer `data:` events; the others one JSON object {text}.
export const STREAMED: ReadonlySet<Op> = new Set(["chat", "image", "research"]);

export type Part = { text: string } | { inlineData: { mimeType: "image/png"; data: string } };
export interface Turn {
  role: "user" | "model";
  parts: Part[];
}

export interface AiRequest {
  op: Op;
  contents: Turn[];
  systemInstruction?: string;
}

export type Checked = { ok: true; request: AiRequest } | { ok: false; error: string };

const SESSION_ID_MAX = 128;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

type Value = Record<string, unknown>;
const isObject = (value: unknown): value is Value => typeof value === "object" && value !== null && !Array.isArray(value);

class Refusal {
  constructor(readonly error: string) {}
}

// Standard Base64 whose bytes begin with the PNG signature; only the first 12 characters are
// decoded, so a large image costs one pattern test.
function isPngBase64(data: string): boolean {
  return data.length % 4 === 0 && BASE64.test(data) && Buffer.from(data.slice(0, 12), "base64").subarray(0, 8).equals(PNG_SIGNATURE);
}

function part(value: unknown, field: string): Part {
  if (!isObject(value)) throw new Refusal(`${field} must be an object with text or inlineData.`);
  const { text, inlineData } = value;
  if (text !== undefined && inlineData !== undefined) throw new Refusal(`${field} must hold text or inlineData, not both.`);
  if (text !== undefined) {
    if (typeof text !== "string") throw new Refusal(`${field}.text must be a text.`);
    return { text };
  }
  if (inlineData === undefined) throw new Refusal(`${field} must be an object with text or inlineData.`);
  if (!isObject(inlineData)) throw new Refusal(`${field}.inlineData must be an object with mimeType and data.`);
  if (inlineData.mimeType !== "image/png") throw new Refusal(`${field}.inlineData.mimeType must be image/png.`);
  if (typeof inlineData.data !== "string" || !isPngBase64(inlineData.data))
    throw new Refusal(`${field}.inlineData.data must be a PNG image in standard Base64.`);
  return { inlineData: { mimeType: "image/png", data: inlineData.data } };
}

function partList(value: unknown, field: string): Part[] {
  if (!Array.isArray(value) || value.length === 0) throw new Refusal(`${field} must be a non-empty list of parts.`);
  return value.map((entry, index) => part(entry, `${field}[${index}]`));
}

const isTurn = (value: unknown) => isObject(value) && "role" in value;

function turn(value: unknown, field: string): Turn {
  const { role, parts } = value as Value;
  if (role !== "user" && role !== "model") throw new Refusal(`${field}.role must be user or model.`);
  return { role, parts: partList(parts, `${field}.parts`) };
}

function contents(value: unknown): Turn[] {
  if (!Array.isArray(value) || value.length === 0)
    throw new Refusal("parts must be a non-empty list of conversation turns or of parts.");
  const turns = value.filter(isTurn).length;
  if (turns === 0) return [{ role: "user", parts: partList(value, "parts") }];
  if (turns !== value.length) throw new Refusal("parts must be all conversation turns or all parts, not a mix.");
  return value.map((entry, index) => turn(entry, `parts[${index}]`));
}

export function checkRequest(body: unknown): Checked {
  try {
    if (!isObject(body)) throw new Refusal("The request body must be a JSON object.");
    const { op, parts, systemInstruction, sessionId } = body;
    if (typeof op !== "string" || !(OPS as readonly string[]).includes(op))
      throw new Refusal(`op must be one of ${OPS.join(", ")}.`);
    const request: AiRequest = { op: op as Op, contents: contents(parts) };
    if (systemInstruction !== undefined) {
      if (typeof systemInstruction !== "string") throw new Refusal("systemInstruction must be a text.");
      if (systemInstruction) request.systemInstruction = systemInstruction;
    }
    // The session id only names the answer's session on the client; it is checked, not used.
    if (sessionId !== undefined && (typeof sessionId !== "string" || sessionId.length > SESSION_ID_MAX))
      throw new Refusal(`sessionId must be a text of at most ${SESSION_ID_MAX} characters.`);
    return { ok: true, request };
  } catch (error) {
    if (error instanceof Refusal) return { ok: false, error: error.error };
    throw error;
  }
}
