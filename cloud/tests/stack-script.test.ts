import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

import { describe, expect, it } from "vitest";

const script = fileURLToPath(new URL("../../scripts/lib/cloud.sh", import.meta.url));
const run = (env: Record<string, string>) =>
  spawnSync(script, ["run", "true"], { env: { ...process.env, ...env }, encoding: "utf8", timeout: 60_000 });

describe("scripts/lib/cloud.sh", () => {
  it("refuses to start over a running stack, naming the port, and leaves that stack running", async () => {
    const second = run({});
    expect(second.status).not.toBe(0);
    expect(second.stderr).toMatch(/cloud: port \d+ \([a-z-]+\) is in use on 127\.0\.0\.1/);
    const answer = await fetch(
      `http://${process.env.TESVAR_FUNCTIONS_EMULATOR}/${process.env.TESVAR_CLOUD_PROJECT}/asia-south1/getActiveSession`,
      { method: "POST", headers: { "Content-Type": "application/json" }, body: '{"data":{}}' },
    );
    expect(answer.status).toBe(401);
  });

  it("refuses an offset that is not a number", () => {
    const result = run({ TESVAR_CLOUD_PORT_OFFSET: "7a" });
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain("TESVAR_CLOUD_PORT_OFFSET must be a whole number");
  });
});
