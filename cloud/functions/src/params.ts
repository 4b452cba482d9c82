// Deployment settings of the functions. The local demo project sets its values in
// .env.demo-tesvar and, for addresses that move with the local stack's ports, .env.local.
import { defineInt, defineSecret, defineString } from "firebase-functions/params";

// "live-api": short-lived Live API tokens minted with the server-held key (production);
// "development": random tokens of ours for the local speech server.
export const liveTokenSource = defineString("LIVE_TOKEN_SOURCE", { default: "live-api" });
export const liveApiOrigin = defineString("LIVE_API_ORIGIN", { default: "https://generativelanguage.googleapis.com" });
export const liveModel = defineString("LIVE_MODEL", { default: "gemini-live-2.5-flash-preview" });
// The generative-language API key, for live-transcription tokens and AI answers alike.
export const geminiApiKey = defineSecret("GEMINI_API_KEY");

// Where AI answers come from: "gemini", the generative-language API with GEMINI_API_KEY
// (production); "development", the development model of cloud/dev, asked without any key.
// Both speak the API's streamed generation at AI_API_ORIGIN.
export const aiUpstream = defineString("AI_UPSTREAM", { default: "gemini" });
export const aiApiOrigin = defineString("AI_API_ORIGIN", { default: "https://generativelanguage.googleapis.com" });
export const aiModels = {
  chat: defineString("AI_MODEL_CHAT", { default: "gemini-2.5-flash" }),
  image: defineString("AI_MODEL_IMAGE", { default: "gemini-2.5-flash" }),
  research: defineString("AI_MODEL_RESEARCH", { default: "gemini-2.5-pro" }),
  suggestions: defineString("AI_MODEL_SUGGESTIONS", { default: "gemini-2.5-flash-lite" }),
  summary: defineString("AI_MODEL_SUMMARY", { default: "gemini-2.5-flash" }),
};
// How long aiProxy lets its client wait in silence while the model thinks before it sends
// something the client skips; the desktop client gives up after 60 s without a byte.
export const AI_KEEPALIVE_DEFAULT_MS = 15_000;
export const aiKeepAliveMs = defineInt("AI_KEEPALIVE_MS", { default: AI_KEEPALIVE_DEFAULT_MS });
