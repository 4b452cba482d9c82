/// <reference types="vitest/config" />
import react from "@vitejs/plugin-react";
import { defineConfig, loadEnv, type Plugin } from "vite";
import { checkLiveOrigin } from "./capture/liveOrigin";

const SITE_VERIFICATION_META = /\n\s*<meta name="google-site-verification" content="%SITE_VERIFICATION%" \/>/;

// The verification token is a deployment setting; without one the element is left out.
function siteVerification(token: string): Plugin {
  if (token && !/^[A-Za-z0-9_-]{43}$/.test(token))
    throw new Error("VITE_GOOGLE_SITE_VERIFICATION must be 43 characters of URL-safe Base64");
  return {
    name: "tesvar-site-verification",
    transformIndexHtml: (html) =>
      token ? html.replace("%SITE_VERIFICATION%", token) : html.replace(SITE_VERIFICATION_META, ""),
  };
}

const nodeModule = (names: string) => new RegExp(`[\\\\/]node_modules[\\\\/](${names})[\\\\/]`);
const pageModule = (path: string) => new RegExp(`[\\\\/]web[\\\\/]${path}\\.tsx?$`);

// Library and interface chunks; a group without code in the page yields no chunk.
const chunkGroups = [
  { name: "react", test: nodeModule("react"), priority: 9 },
  { name: "radix-toast", test: nodeModule("react-dom|scheduler|@radix-ui"), priority: 8 },
  { name: "fontawesome", test: nodeModule("@fortawesome"), priority: 7 },
  { name: "firebase", test: nodeModule("firebase|@firebase"), priority: 6 },
  { name: "markdown", test: nodeModule("react-markdown|remark-gfm"), priority: 5 },
  { name: "syntax-highlighter", test: nodeModule("react-syntax-highlighter"), priority: 4 },
  { name: "pdf", test: nodeModule("pdfjs-dist"), priority: 3 },
  { name: "detect", test: pageModule("host[\\\\/]detect"), priority: 2 },
  { name: "AuthContext", test: pageModule("account[\\\\/](AuthContext|authService|firebase)"), priority: 2 },
  { name: "core", test: pageModule("host[\\\\/](core|internals)"), priority: 2 },
];

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, import.meta.dirname, "VITE_");
  const live = checkLiveOrigin(env.VITE_LIVE_API_ORIGIN);
  if ("error" in live) throw new Error(live.error);
  return {
    plugins: [react(), siteVerification(env.VITE_GOOGLE_SITE_VERIFICATION ?? "")],
    base: "/",
    build: {
      outDir: "dist",
      emptyOutDir: true,
      sourcemap: false,
      rolldownOptions: {
        output: { codeSplitting: { groups: chunkGroups } },
      },
    },
    test: {
      environment: "jsdom",
      include: ["**/*.test.{ts,tsx}"],
      exclude: ["node_modules/**", "dist/**", "e2e/**"],
      setupFiles: ["./test-setup.ts"],
      restoreMocks: true,
    },
  };
});
