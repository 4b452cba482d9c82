// AI answers for the functions: the upstream the deployment names.
import { logger } from "firebase-functions";

import type { AiRequest } from "./aiRequest";
import { aiApiOrigin, aiModels, aiUpstream, geminiApiKey } from "./params";
import { FAILURES, generateText, type TextAnswer, type UpstreamSettings } from "./upstream";

let cached: UpstreamSettings | null | undefined;

// Read once per instance: the parameters do not change while it runs.
export function upstreamSettings(): UpstreamSettings | null {
  if (cached !== undefined) return cached;
  const kind = aiUpstream.value();
  cached =
    kind === "gemini" || kind === "development"
      ? {
          kind,
          origin: aiApiOrigin.value().replace(/\/+$/, ""),
          apiKey: () => geminiApiKey.value(),
          models: {
            chat: aiModels.chat.value(),
            image: aiModels.image.value(),
            research: aiModels.research.value(),
            suggestions: aiModels.suggestions.value(),
            summary: aiModels.summary.value(),
          },
        }
      : null;
  if (!cached) logger.error("AI_UPSTREAM must be gemini or development; AI requests are refused");
  return cached;
}

// One whole answer from the upstream the deployment names; the caller counted it against the
// user's limit (quota.ts).
export async function answerAi(request: AiRequest): Promise<TextAnswer> {
  const settings = upstreamSettings();
  if (!settings) return { ok: false, failure: FAILURES.notConfigured, text: "" };
  return generateText(settings, request);
}
