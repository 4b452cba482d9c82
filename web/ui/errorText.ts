export const SCREEN_RECORDING_MESSAGE =
  "Screen recording access is turned off for Tesvar. Open System Settings → Privacy & Security → Screen & System Audio Recording, enable Tesvar, then quit and reopen the app.";

export const QUOTA_MESSAGE =
  "Daily AI usage limit reached. Please try again after the quota resets, or upgrade your Gemini API plan.";

function normalise(text: string, fallback: string): string {
  const trimmed = text.trim();
  if (!trimmed) return fallback;
  const lower = trimmed.toLowerCase();
  if (lower.includes("tcc") && lower.includes("display capture")) return SCREEN_RECORDING_MESSAGE;
  return trimmed;
}

const FUNCTIONS_CODE = "functions/";
const SDK_STATUS_TEXT = /^(?:Unknown )?[Bb]ackend error status: /;

// The Functions SDK puts the HTTP status after the server's sentence ("… [400]"), and when no
// sentence came back it offers its own code or a status name ("internal [0]" without a network):
// the sentence is the user's, the rest is not, so only the sentence is kept, or nothing at all.
function ownSentence(failure: Error): string {
  const code = errorCode(failure);
  if (typeof code !== "string" || !code.startsWith(FUNCTIONS_CODE)) return failure.message;
  const sentence = failure.message.replace(/\s*\[\d+\]$/, "").trim();
  return sentence === code.slice(FUNCTIONS_CODE.length) || SDK_STATUS_TEXT.test(sentence) ? "" : sentence;
}

// The machine-readable code an SDK puts on its errors ("unavailable", "permission-denied"), if any.
export function errorCode(failure: unknown): unknown {
  return failure !== null && typeof failure === "object" ? (failure as { code?: unknown }).code : undefined;
}

// A failure as an Error for state that holds one: a text becomes its message.
export function asError(failure: unknown): Error {
  if (failure instanceof Error) return failure;
  return new Error(typeof failure === "string" && failure ? failure : "Something went wrong. Please try again.");
}

function hasText(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

// One readable sentence for any failure: a text, an error, or an object with a message or error text.
export function errorText(failure: unknown, fallback: string): string {
  if (typeof failure === "string") return normalise(failure, fallback);
  if (failure instanceof Error) return normalise(ownSentence(failure), fallback);
  if (failure !== null && typeof failure === "object") {
    const { message, error } = failure as { message?: unknown; error?: unknown };
    if (hasText(message)) return normalise(message, fallback);
    if (hasText(error)) return normalise(error, fallback);
  }
  return fallback;
}

const QUOTA_PATTERNS = [/too many requests/i, /quota/i, /rate[\s\S]?limit/i, /resource[\s\S]?exhausted/i];

export function isQuotaError(text: string): boolean {
  if (text.includes("AI_QUOTA_EXCEEDED") || text.includes("429")) return true;
  return QUOTA_PATTERNS.some((pattern) => pattern.test(text));
}
