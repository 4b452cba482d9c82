import { spawnSync } from "node:child_process";
import { chmodSync, lstatSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { afterAll, describe, expect, it } from "vitest";

import { REGION } from "../functions/src/callables.generated";

const script = fileURLToPath(new URL("../../scripts/lib/cloud.sh", import.meta.url));
const speech = fileURLToPath(new URL("../../scripts/lib/speech.sh", import.meta.url));
const cloudFolder = fileURLToPath(new URL("..", import.meta.url));
const run = (env: Record<string, string>, command: string[] = ["true"]) =>
  spawnSync(script, ["run", ...command], { env: { ...process.env, ...env }, encoding: "utf8", timeout: 240_000 });

describe("scripts/lib/cloud.sh", () => {
  it("refuses to start over a running stack, naming the port, and leaves that stack running", async () => {
    const second = run({});
    expect(second.status).not.toBe(0);
    expect(second.stderr).toMatch(/cloud: port \d+ \([a-z-]+\) is in use on 127\.0\.0\.1/);
    const answer = await fetch(
      `http://${process.env.TESVAR_FUNCTIONS_EMULATOR}/${process.env.TESVAR_CLOUD_PROJECT}/${REGION}/getActiveSession`,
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

// Another local user (nobody) plants the runtime folders in a shared temporary folder before a
// stack starts: links where the logs go, pointing at a file only root may write.
const nobody = spawnSync("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "true"]);
const asOtherUser = process.getuid?.() === 0 && nobody.status === 0;

describe.skipIf(!asOtherUser)("scripts/lib/cloud.sh and speech.sh beside another local user", () => {
  const shared = mkdtempSync(join(tmpdir(), "tesvar-shared-"));
  const vault = mkdtempSync(join(tmpdir(), "tesvar-vault-"));
  afterAll(() => {
    rmSync(shared, { recursive: true, force: true });
    rmSync(vault, { recursive: true, force: true });
  });

  it("starts in a fresh private folder, writes nothing through planted links, and keeps every log there", () => {
    // A stack of its own beside the suite's: ports shifted past everything the suite uses.
    const offset = Number(process.env.TESVAR_CLOUD_PORT_OFFSET ?? 0) + 40;
    const speechPort = 9311 + offset;
    chmodSync(shared, 0o1777);
    chmodSync(vault, 0o755);
    const victim = join(vault, "root-only");
    writeFileSync(victim, "precious\n", { mode: 0o600 });
    const logs = ["firestore.log", "emulators.log", "releases.log", "oauth.log", "firebase-debug.log"];
    const plant = [
      `cd '${shared}'`,
      ...[`tesvar-cloud-${offset}`, `tesvar-cloud-${offset}.planted1`, `tesvar-speech-${speechPort}.planted1`].map(
        (folder) => `mkdir -m 777 ${folder} && for log in ${logs.join(" ")} speech.log; do ln -s '${victim}' ${folder}/$log; done`,
      ),
      `ln -s '${victim}' tesvar-speech-${speechPort}.log`,
    ].join(" && ");
    const planted = spawnSync("setpriv", ["--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c", plant], { encoding: "utf8" });
    expect(planted.stderr).toBe("");
    const started = Date.now();

    // While the stack and the speech server run: their folders and files, as `stat` sees them.
    const inspect = `source '${speech}' && tesvar_start_speech >/dev/null && stat -c '%a|%u|%F|%n' "$TESVAR_CLOUD_RUN_DIR" "$TESVAR_CLOUD_RUN_DIR"/* "$TESVAR_SPEECH_RUN_DIR" "$TESVAR_SPEECH_RUN_DIR"/*; tesvar_stop_speech`;
    // The second stack writes its own addresses into the functions' .env.local, which the
    // suite's emulator reads again for every worker it starts: they are put back afterwards.
    const functionsEnv = join(cloudFolder, "functions", ".env.local");
    const suiteEnv = readFileSync(functionsEnv, "utf8");
    let result: ReturnType<typeof run>;
    try {
      result = run({ TMPDIR: shared, TESVAR_CLOUD_PORT_OFFSET: String(offset) }, ["bash", "-c", inspect]);
    } finally {
      writeFileSync(functionsEnv, suiteEnv);
    }
    expect(result.stderr).not.toMatch(/cloud: |speech: /);
    expect(result.status).toBe(0);

    expect(readFileSync(victim, "utf8")).toBe("precious\n");
    const entries = result.stdout
      .split("\n")
      .filter((line) => line.split("|").length === 4)
      .map((line) => {
        const [mode, owner, kind, path = ""] = line.split("|");
        return { mode, owner, kind, path };
      });
    const folders = entries.filter((entry) => entry.kind === "directory");
    expect(folders).toHaveLength(2);
    for (const folder of folders) {
      expect(folder).toMatchObject({ mode: "700", owner: "0" });
      expect(folder.path.startsWith(`${shared}/`)).toBe(true);
      expect(folder.path).not.toMatch(/planted|\/tesvar-cloud-\d+$/);
    }
    const files = entries.filter((entry) => entry.kind !== "directory").map((entry) => ({ ...entry, path: entry.path.split("/").pop() }));
    for (const file of files) expect(file).toMatchObject({ mode: "600", owner: "0", kind: "regular file" });
    expect(files.map((file) => file.path).sort()).toEqual(expect.arrayContaining([...logs, "speech.log"].sort()));

    // The planted folders are left as they were, and nothing is written into the checkout.
    for (const name of readdirSync(shared).filter((entry) => entry.includes("planted")))
      expect(statSync(join(shared, name)).uid).not.toBe(0);
    expect(lstatSync(join(shared, `tesvar-speech-${speechPort}.log`)).isSymbolicLink()).toBe(true);
    const debugLogs = readdirSync(cloudFolder).filter((name) => /^firebase-debug.*\.log$/.test(name));
    for (const name of debugLogs) expect(statSync(join(cloudFolder, name)).mtimeMs).toBeLessThan(started);
  });
});
