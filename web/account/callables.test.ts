// @vitest-environment node
// The page's calls of the callables take only the contract's names, requests and answers: a
// caller that disagrees with shared/callables.json fails the page's type check. Each case is a
// small caller of the real module; one compiler run, with the page's settings, takes them all.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { createServer, type IncomingMessage } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deleteApp, initializeApp } from "firebase/app";
import { connectFunctionsEmulator, getFunctions } from "firebase/functions";
import { afterAll, afterEach, describe, expect, it, vi } from "vitest";
import { callable } from "./callables";
import { REGION } from "./callables.generated";

const WEB = join(import.meta.dirname, "..");
const scratch = mkdtempSync(join(tmpdir(), "tesvar-page-callables-"));
symlinkSync(join(WEB, "node_modules"), join(scratch, "node_modules"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

const header = [
  'import type { Functions } from "firebase/functions";',
  `import { call } from ${JSON.stringify(join(WEB, "account/call"))};`,
  `import { callable } from ${JSON.stringify(join(WEB, "account/callables"))};`,
  `import { paths } from ${JSON.stringify(join(WEB, "account/callables.generated"))};`,
  "declare const functions: Functions;",
  "export {};",
].join("\n");

const cases: [string, string, RegExp | null][] = [
  [
    "callers that agree",
    `const notes = await call("generateMeetingNotes", { meetingId: "m1" });
     const revision: number = notes.notesRevision;
     const { session } = await call("getActiveSession", {});
     const id: string | undefined = session?.id;
     await callable(functions, "releaseLiveTranscriptionToken", 5000)({ leaseId: "lease-1" });
     console.log(revision, id, paths.meeting("uid", "m1"));`,
    null,
  ],
  ["a misspelt callable", `await call("generateMeetingNote", { meetingId: "m1" });`, /'"generateMeetingNote"' is not assignable to parameter of type 'keyof Callables'/],
  [
    "a misspelt callable on another handle",
    `await callable(functions, "createLiveTranscriptonToken")({ language: "auto" });`,
    /'"createLiveTranscriptonToken"' is not assignable to parameter of type 'keyof Callables'/,
  ],
  ["a request field of another name", `await call("deleteMeeting", { meeting: "m1" });`, /'meeting' does not exist in type '\{ meetingId: string; \}'/],
  ["a request without a field it needs", `await call("endSession", { reason: "user" });`, /Property 'sessionId' is missing/],
  [
    "an answer field the contract does not have",
    `console.log((await call("generateMeetingNotes", { meetingId: "m1" })).revision);`,
    /Property 'revision' does not exist on type 'GeneratedNotes'/,
  ],
  ["a path without its meeting", `console.log(paths.meeting("uid"));`, /Expected 2 arguments, but got 1/],
];

describe("the page's callers against the contract", () => {
  it("compile only when they agree", { timeout: 120_000 }, () => {
    const files = cases.map(([, body], index) => {
      const file = join(scratch, `case-${index}.ts`);
      writeFileSync(file, `${header}\n${body}\n`);
      return file;
    });
    const config = join(scratch, "tsconfig.json");
    writeFileSync(config, JSON.stringify({ extends: join(WEB, "tsconfig.json"), include: [...files, join(WEB, "vite-env.d.ts")] }));
    const compiled = spawnSync(join(WEB, "node_modules/.bin/tsc"), ["-p", config, "--pretty", "false"], { encoding: "utf8" });
    // One entry per error, with the lines that go on explaining it.
    const errors = compiled.stdout.split(/\n(?=\S)/).filter((entry) => entry.includes("error TS"));
    expect(errors.filter((entry) => !/case-\d+\.ts/.test(entry))).toEqual([]);
    cases.forEach(([name, , expected], index) => {
      const own = errors.filter((entry) => entry.includes(`case-${index}.ts`));
      if (expected === null) expect(own, name).toEqual([]);
      else expect(own.some((entry) => expected.test(entry)), `${name}:\n${own.join("\n")}`).toBe(true);
    });
  });
});

// A functions server that takes a call and never answers it.
async function silentServer(): Promise<{ port: number; asked: Promise<string>; close: () => Promise<void> }> {
  let reached: (path: string) => void = () => {};
  const asked = new Promise<string>((resolve) => (reached = resolve));
  const server = createServer((request: IncomingMessage) => reached(request.url ?? ""));
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    port: (server.address() as { port: number }).port,
    asked,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

describe("how long a callable is waited for", () => {
  afterEach(() => vi.useRealTimers());

  // Notes of a long meeting take the function up to its 180 s; the SDK alone gives up at 70 s,
  // and the notes it then reports as failed are written all the same.
  it.each([
    ["startSession", 70_000],
    ["generateMeetingNotes", 190_000],
  ] as const)("%s: until %i ms, then deadline-exceeded", async (name, limit) => {
    const server = await silentServer();
    const app = initializeApp({ apiKey: "demo-api-key", projectId: "demo-waits", appId: `waits-${name}` }, `waits-${name}`);
    try {
      const functions = getFunctions(app, REGION);
      connectFunctionsEmulator(functions, "127.0.0.1", server.port);
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      let outcome = "pending";
      const request = name === "startSession" ? { jobContext: {} } : { meetingId: "m1" };
      void (callable(functions, name) as (data: typeof request) => Promise<unknown>)(request).then(
        () => (outcome = "answered"),
        (failure: { code?: string }) => (outcome = failure.code ?? "failed"),
      );
      expect(await server.asked).toBe(`/demo-waits/${REGION}/${name}`);
      await vi.advanceTimersByTimeAsync(limit - 1);
      expect(outcome).toBe("pending");
      await vi.advanceTimersByTimeAsync(1);
      expect(outcome).toBe("functions/deadline-exceeded");
    } finally {
      vi.useRealTimers();
      await deleteApp(app);
      await server.close();
    }
  });
});
