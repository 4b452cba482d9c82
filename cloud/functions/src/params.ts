// Deployment settings of the functions. The local demo project sets its values in
// .env.demo-tesvar and, for addresses that move with the local stack's ports, .env.local.
import { defineSecret, defineString } from "firebase-functions/params";

// "live-api": short-lived Live API tokens minted with the server-held key (production);
// "development": random tokens of ours for the local speech server.
export const liveTokenSource = defineString("LIVE_TOKEN_SOURCE", { default: "live-api" });
export const liveApiOrigin = defineString("LIVE_API_ORIGIN", { default: "https://generativelanguage.googleapis.com" });
export const liveModel = defineString("LIVE_MODEL", { default: "gemini-live-2.5-flash-preview" });
export const liveApiKey = defineSecret("GEMINI_API_KEY");
export const aiProxyUrl = defineString("AI_PROXY_URL", {
  default: "https://asia-south1-tesvar-app.cloudfunctions.net/aiProxy",
});
