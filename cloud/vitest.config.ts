import { execFileSync } from "node:child_process";

import { defineConfig } from "vitest/config";

// The tests call the emulator's functions and import their sources: both must be built from the
// contract as it is now.
try {
  execFileSync(process.execPath, ["../tools/callables.mjs", "--check", "--ts", "functions/src/callables.generated.ts", "--text", "functions/src/text.generated.ts", "--prompts", "functions/src/prompts.generated.ts"], {
    cwd: import.meta.dirname,
    stdio: ["ignore", "inherit", "inherit"],
  });
} catch {
  throw new Error("The functions were built from another shared/callables.json, shared/text.ts or shared/prompts.json: run scripts/cloud-install (scripts/test-cloud does).");
}

// The test files share the emulators and reset them, so they run one at a time.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/**/*.test.ts", "dev/tests/**/*.test.mjs"],
    fileParallelism: false,
    // Generous: a function's first call starts its worker, slow on a loaded machine.
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // firebase-admin in the handlers that tests call directly finds the demo project here, and
    // never probes for a cloud metadata server.
    env: { GCLOUD_PROJECT: process.env.TESVAR_CLOUD_PROJECT ?? "demo-tesvar", METADATA_SERVER_DETECTION: "none" },
  },
});
