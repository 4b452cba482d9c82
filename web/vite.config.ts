/// <reference types="vitest/config" />
import { execFileSync } from "node:child_process";
import react from "@vitejs/plugin-react";
import { defineConfig, loadEnv, type Plugin } from "vite";

import { localCloudPageEnv } from "../cloud/dev/page-env.mjs";

// The page's types of the host's commands and events, and of the cloud functions' callables,
// come from their contracts; every build and test run writes them anew (the files are not kept
// in git).
for (const [tool, file] of [
  ["../tools/contract.mjs", "host/contract.generated.ts"],
  ["../tools/callables.mjs", "account/callables.generated.ts"],
] as const)
  execFileSync(process.execPath, [tool, "--ts", file], { cwd: import.meta.dirname, stdio: "inherit" });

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

const LIVE_LOOPBACK_HOSTS = new Set(["127.0.0.1", "[::1]", "localhost"]);

// The live speech socket's origin: wss:// to a host (and port), or ws:// only to this machine's
// loopback, so that no build sends the live token unencrypted off the machine.
export function liveApiOrigin(value: string | undefined): string {
  const text = (value ?? "").trim();
  if (text === "") return "";
  const refused = new Error(
    `VITE_LIVE_API_ORIGIN must be wss://host[:port], or ws:// to 127.0.0.1, [::1] or localhost (got ${JSON.stringify(text)})`,
  );
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw refused;
  }
  const bare = url.pathname === "/" && !url.search && !url.hash && !url.username && !url.password && !/[?#]$/.test(text);
  const secure = url.protocol === "wss:";
  const loopback = url.protocol === "ws:" && LIVE_LOOPBACK_HOSTS.has(url.hostname);
  if (!bare || !(secure || loopback)) throw refused;
  return `${url.protocol}//${url.host}`;
}

const nodeModule = (names: string) => new RegExp(`[\\\\/]node_modules[\\\\/](${names})[\\\\/]`);
// A package of the Firebase SDK ("firebase/auth" or "@firebase/auth"), also where npm nested it.
const firebaseModule = (names: string) =>
  new RegExp(`[\\\\/]node_modules[\\\\/](?:.*[\\\\/])?@?firebase[\\\\/](${names})[\\\\/]`);
const pageModule = (path: string) => new RegExp(`[\\\\/]web[\\\\/]${path}\\.tsx?$`);

// Library and interface chunks; a group without code in the page yields no chunk.
const chunkGroups = [
  { name: "react", test: nodeModule("react"), priority: 9 },
  // The React DOM renderer keeps the chunk name it shares with the toasts; Radix's toast code loads
  // with the toasts after the entry (ui/toast.tsx).
  { name: "radix-toast", test: nodeModule("react-dom|scheduler"), priority: 8 },
  { name: "fontawesome", test: nodeModule("@fortawesome"), priority: 7 },
  // The SDK's core; Authentication, Firestore and Functions load after the entry has run
  // (account/firebase.ts). A group takes in the modules its own import, so the core goes first.
  { name: "firebase", test: firebaseModule("app|util|component|logger"), priority: 7 },
  { name: "firebase-auth", test: firebaseModule("auth"), priority: 6 },
  { name: "firestore", test: firebaseModule("firestore|webchannel-wrapper"), priority: 6 },
  { name: "firebase-functions", test: firebaseModule("functions"), priority: 6 },
  { name: "markdown", test: nodeModule("react-markdown|remark-gfm"), priority: 5 },
  { name: "syntax-highlighter", test: nodeModule("react-syntax-highlighter"), priority: 4 },
  { name: "pdf", test: nodeModule("pdfjs-dist"), priority: 3 },
  { name: "detect", test: pageModule("host[\\\\/]detect"), priority: 2 },
  { name: "AuthContext", test: pageModule("account[\\\\/](AuthContext|authService|firebase)"), priority: 2 },
  { name: "core", test: pageModule("host[\\\\/](core|internals)"), priority: 2 },
];

// `TESVAR_CLOUD_TESTS=1 vitest run` runs only the *.cloud.test.ts(x) files, one file at a time
// (they share the emulators and reset them), with the page's build values pointing at the local
// stack that scripts/test started (web/testing/cloudStack.ts has the clients).
const cloudTests = process.env.TESVAR_CLOUD_TESTS === "1";
const cloudTestFiles = "**/*.cloud.test.{ts,tsx}";

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, import.meta.dirname, "VITE_");
  // Refused at build time; the page reads the value itself.
  liveApiOrigin(env.VITE_LIVE_API_ORIGIN);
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
      include: cloudTests ? [cloudTestFiles] : ["**/*.test.{ts,tsx}"],
      exclude: ["node_modules/**", "dist/**", "e2e/**", ...(cloudTests ? [] : [cloudTestFiles])],
      // A shared two-core runner can take seconds for a file's first render.
      testTimeout: 20_000,
      ...(cloudTests ? { fileParallelism: false, env: localCloudPageEnv(), testTimeout: 120_000, hookTimeout: 180_000 } : {}),
      setupFiles: ["./testing/setup.ts"],
      restoreMocks: true,
    },
  };
});
