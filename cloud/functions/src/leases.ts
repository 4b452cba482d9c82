// Live-transcription leases: users/<uid>/liveLeases/<leaseId>, written by these functions only.
// A lease keeps the SHA-256 of its token, never the token; the speech service (the Live API,
// or the local speech server in development) accepts the token itself while its lease is
// neither released nor expired.
import { createHash, randomBytes } from "node:crypto";

import { Timestamp } from "firebase-admin/firestore";
import { logger } from "firebase-functions";
import { HttpsError } from "firebase-functions/v2/https";

import { refuseDeletedAccount } from "./caller";
import type { AnswerOf, LiveLease } from "./callables.generated";
import { documentId, optionalText, type CallData } from "./input";
import { db, liveLeases } from "./store";

// A connection lasts at most a few minutes before it is renewed with a new lease.
export const LEASE_LIFETIME_MS = 10 * 60 * 1000;
// The Live API token only opens a connection within this time.
const NEW_SESSION_WINDOW_MS = 60 * 1000;

export type TokenSource = "development" | "live-api";

export interface LeaseSettings {
  source: TokenSource;
  model: string;
  liveApiOrigin: string;
  liveApiKey: () => string;
}

export const sha256Hex = (text: string) => createHash("sha256").update(text, "utf8").digest("hex");

export function tokenSource(value: string): TokenSource {
  if (value === "development" || value === "live-api") return value;
  throw new HttpsError("internal", "Live transcription is not configured on the server.");
}

// "auto" or a language tag such as en or en-US.
function language(data: CallData<"createLiveTranscriptionToken">): string {
  const value = optionalText(data, "language", "auto", 35);
  if (value !== "auto" && !/^[A-Za-z]{2,3}(-[A-Za-z0-9]{2,8})*$/.test(value))
    throw new HttpsError("invalid-argument", "language must be auto or a language code such as en-US.");
  return value;
}

// The session a lease opens: its model, answers as text, and the transcription of the input
// audio in the lease's language ("auto": no language named). The page's setup message says the
// same (web/capture/liveSetup.ts).
export function liveSetup(model: string, language: string) {
  return {
    model,
    generationConfig: { responseModalities: ["TEXT"] },
    inputAudioTranscription: { languageCodes: language === "auto" ? [] : [language], mode: "SMART" },
  };
}

// One use of the Live API's token endpoint with the server-held key: the token's name is what
// the page sends as access_token. The token carries the lease's whole session setup and no
// field mask, so the API takes every field of the session from the token and ignores the setup
// the connection sends: a token that leaks opens this model with these settings only.
export async function mintLiveApiToken(
  origin: string,
  apiKey: string,
  setup: ReturnType<typeof liveSetup>,
  expiresAt: Date,
  now: Date,
): Promise<string> {
  if (!apiKey) throw new HttpsError("internal", "Live transcription is not configured on the server.");
  let response: Response;
  try {
    response = await fetch(new URL("/v1alpha/auth_tokens", origin), {
      method: "POST",
      headers: { "Content-Type": "application/json", "x-goog-api-key": apiKey },
      body: JSON.stringify({
        uses: 1,
        expireTime: expiresAt.toISOString(),
        newSessionExpireTime: new Date(now.getTime() + NEW_SESSION_WINDOW_MS).toISOString(),
        bidiGenerateContentSetup: setup,
      }),
      signal: AbortSignal.timeout(10_000),
    });
  } catch (error) {
    logger.warn("Live API token request failed", { error: String(error) });
    throw new HttpsError("unavailable", "Live transcription is unavailable right now. Please try again.");
  }
  const body: unknown = await response.json().catch(() => null);
  const name = body && typeof body === "object" ? (body as { name?: unknown }).name : undefined;
  if (!response.ok || typeof name !== "string" || !name) {
    logger.warn("Live API token request refused", { status: response.status });
    throw new HttpsError("unavailable", "Live transcription is unavailable right now. Please try again.");
  }
  return name;
}

// A token of the local speech server names its lease's path, users/<uid>/liveLeases/<leaseId>,
// where that server reads the lease: <uid in base64url>.<leaseId>.<secret>.
function developmentToken(uid: string, leaseId: string): string {
  return `${Buffer.from(uid, "utf8").toString("base64url")}.${leaseId}.${randomBytes(32).toString("base64url")}`;
}

// A new lease releases every earlier one of the user, in the same transaction.
export async function createLease(uid: string, data: CallData<"createLiveTranscriptionToken">, settings: LeaseSettings): Promise<LiveLease> {
  const lang = language(data);
  const lease = liveLeases(uid).doc();
  const now = new Date();
  const expiresAt = new Date(now.getTime() + LEASE_LIFETIME_MS);
  const model = `models/${settings.model}`;
  const token =
    settings.source === "live-api"
      ? await mintLiveApiToken(settings.liveApiOrigin, settings.liveApiKey(), liveSetup(model, lang), expiresAt, now)
      : developmentToken(uid, lease.id);
  await db().runTransaction(async (transaction) => {
    await refuseDeletedAccount(uid, transaction);
    const open = await transaction.get(liveLeases(uid).where("releasedAt", "==", null));
    const at = Timestamp.now();
    for (const earlier of open.docs) transaction.update(earlier.ref, { releasedAt: at });
    transaction.create(lease, {
      uid,
      leaseId: lease.id,
      model,
      language: lang,
      tokenSha256: sha256Hex(token),
      expiresAt: Timestamp.fromDate(expiresAt),
      releasedAt: null,
      usedAt: null,
      createdAt: at,
    });
  });
  return { token, model, leaseId: lease.id };
}

// Releasing twice keeps the first release time.
export async function releaseLease(uid: string, data: CallData<"releaseLiveTranscriptionToken">): Promise<AnswerOf<"releaseLiveTranscriptionToken">> {
  const leaseId = documentId(data, "leaseId");
  const lease = liveLeases(uid).doc(leaseId);
  await db().runTransaction(async (transaction) => {
    const snapshot = await transaction.get(lease);
    if (!snapshot.exists) throw new HttpsError("not-found", "Live transcription lease not found.");
    if (snapshot.get("releasedAt") === null) transaction.update(lease, { releasedAt: Timestamp.now() });
  });
  return { released: true };
}
