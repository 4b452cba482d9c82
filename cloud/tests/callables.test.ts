// The callables' contract (shared/callables.json) and the functions that serve it: the generator
// refuses a contract it cannot read and finds a stale module, and the functions' own sources
// stop compiling when they and the contract disagree.
import { spawnSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

import { afterAll, describe, expect, it } from "vitest";

const repo = fileURLToPath(new URL("../..", import.meta.url));
const generator = join(repo, "tools/callables.mjs");
const functionsFolder = join(repo, "cloud/functions");
const contract = JSON.parse(readFileSync(join(repo, "shared/callables.json"), "utf8"));

// Outside the functions' folder, which the emulator watches; the copies find its packages
// through a link.
const scratch = mkdtempSync(join(tmpdir(), "tesvar-callables-"));
symlinkSync(join(functionsFolder, "node_modules"), join(scratch, "node_modules"));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

let files = 0;
const writeContract = (document: unknown) => {
  const file = join(scratch, `contract-${++files}.json`);
  writeFileSync(file, JSON.stringify(document));
  return file;
};
const generate = (...args: string[]) => spawnSync(process.execPath, [generator, ...args], { encoding: "utf8" });
const changed = (change: (document: typeof contract) => void) => {
  const document = structuredClone(contract);
  change(document);
  return document;
};

describe("tools/callables.mjs", () => {
  it.each([
    ["an unknown type", changed((c) => (c.types.Session.userId = "Uid")), "Session.userId: unknown type Uid"],
    ["an unknown key of a callable", changed((c) => (c.callables.endSession.timeout = 5)), "callable endSession: unknown key timeout"],
    ["a callable without an answer", changed((c) => delete c.callables.deleteMeeting.answer), "callable deleteMeeting answer: the answer is missing"],
    ["a channel", changed((c) => (c.callables.startSession.answer = "Channel<string>")), "startSession answer: a callable carries no channel"],
    ["a name that is not lowerCamelCase", changed((c) => (c.callables["end-session"] = c.callables.endSession)), "a callable's name is lowerCamelCase"],
    ["a path segment that is neither", changed((c) => (c.paths.meeting = "users/{uid}/meetings/{meetingId}.json")), "is neither a collection name nor an {id}"],
    ["an id named twice", changed((c) => (c.paths.meeting = "users/{uid}/meetings/{uid}")), "path meeting: {uid} is named twice"],
    ["a region that is none", changed((c) => (c.region = "Asia South")), "the region must be a region name"],
    ["a run time out of bounds", changed((c) => (c.callables.generateMeetingNotes.timeoutSeconds = 0)), "timeoutSeconds must be a whole number"],
    [
      "a document field the rules cannot check",
      changed((c) => (c.documents.SliceDocument.fields.at = "Record<string, number>")),
      "document SliceDocument.at: a document field is one of",
    ],
    [
      "a check of another kind of field",
      changed((c) => (c.documents.MeetingDocument.fields.ended = { type: "boolean", maxLength: 5 })),
      "document MeetingDocument.ended: maxLength is no check of a boolean",
    ],
    [
      "a document named by an optional field",
      changed((c) => (c.documents.SliceDocument.name = "{id}-{gap}")),
      "document SliceDocument: {gap} in the name is no required text or number field",
    ],
    [
      "a document at a path of no document",
      changed((c) => (c.documents.SliceDocument.path = "segments")),
      "document SliceDocument: the path must be a path of the contract that ends in an id",
    ],
    [
      "a field that is the document's own id",
      changed((c) => (c.documents.MeetingDocument.fields.owner = { type: "string", is: "{meetingId}" })),
      "document MeetingDocument.owner: {meetingId} is no id of the path above the document",
    ],
  ])("refuses %s, naming it", (_, document, reason) => {
    const result = generate("--contract", writeContract(document), "--ts", join(scratch, "refused.ts"));
    expect(result.status).toBe(1);
    expect(result.stderr).toContain(reason);
    expect(readdirSync(scratch)).not.toContain("refused.ts");
  });

  it("--check passes the module it wrote and fails a stale or missing one, naming it", () => {
    const module = join(scratch, "checked.ts");
    const first = writeContract(contract);
    expect(generate("--contract", first, "--ts", module).status).toBe(0);
    expect(generate("--contract", first, "--check", "--ts", module).status).toBe(0);

    const renamed = writeContract(changed((c) => (c.types.GeneratedNotes = { notes: "string", revision: "number" })));
    const stale = generate("--contract", renamed, "--check", "--ts", module);
    expect(stale.status).toBe(1);
    expect(stale.stderr).toContain(`callables: ${module} is not what the contract gives now`);
    const missing = generate("--contract", first, "--check", "--ts", join(scratch, "never-written.ts"));
    expect(missing.status).toBe(1);
  });

  it.each([
    ["--text", "shared/text.ts"],
    ["--prompts", "shared/prompts.json"],
  ])("--check fails the copy %s wrote once it no longer holds %s", (option, original) => {
    const copy = join(scratch, `copy${option}.ts`);
    expect(generate("--ts", join(scratch, "alongside.ts"), option, copy).status).toBe(0);
    expect(readFileSync(copy, "utf8")).toContain(original);
    expect(generate("--check", "--ts", join(scratch, "alongside.ts"), option, copy).status).toBe(0);
    writeFileSync(copy, `${readFileSync(copy, "utf8")}\n// edited by hand\n`);
    const stale = generate("--check", "--ts", join(scratch, "alongside.ts"), option, copy);
    expect(stale.status).toBe(1);
    expect(stale.stderr).toContain(`callables: ${copy} is not what the contract gives now`);
  });
});

// Each case is a copy of the functions' sources, generated from a contract and changed as the
// case says; one compiler run takes them all, and each copy's errors are its own.
describe("the functions against the contract", () => {
  const cases: [string, { contract?: typeof contract; source?: [string, string, string] }, RegExp | null][] = [
    ["as they are", {}, null],
    [
      "a misspelt callable",
      { source: ["index.ts", "    startSession: ({", "    startSesion: ({"] },
      /index\.ts.*'startSesion' does not exist in type 'Handlers'/s,
    ],
    [
      "a callable of the contract left unserved",
      { source: ["index.ts", "    deleteMeeting: ({ uid, data }) => deleteMeeting(uid, data),\n", ""] },
      /index\.ts.*Property 'deleteMeeting' is missing/s,
    ],
    [
      "an answer field renamed in the contract",
      { contract: changed((c) => (c.types.GeneratedNotes = { notes: "string", revision: "number" })) },
      /notes\.ts.*Property 'revision' is missing in type '{ notes: string; notesRevision: number; }'/s,
    ],
    [
      "a request field renamed in the contract",
      { contract: changed((c) => (c.callables.deleteMeeting.request = { meeting: "string" })) },
      /deletion\.ts.*Argument of type '"meetingId"' is not assignable to parameter of type '"meeting"'/s,
    ],
    [
      "a slice field renamed in the contract",
      {
        contract: changed((c) => {
          const { at, ...fields } = c.documents.SliceDocument.fields;
          c.documents.SliceDocument.fields = { ...fields, startedAt: at };
        }),
      },
      /notes\.ts.*Type '"at"' does not satisfy the expected type/s,
    ],
    [
      "the meeting's notes renamed in the contract",
      {
        contract: changed((c) => {
          const { notes, ...fields } = c.documents.MeetingDocument.fields;
          c.documents.MeetingDocument.fields = { ...fields, text: notes };
        }),
      },
      /notes\.ts.*does not satisfy the constraint 'keyof MeetingDocument'/s,
    ],
    [
      "an answer field the contract does not have",
      { source: ["sessions.ts", "    status: String(data.status ?? \"\"),\n", "    status: String(data.status ?? \"\"),\n    state: \"\",\n"] },
      /sessions\.ts.*'state' does not exist in type 'Session'/s,
    ],
  ];

  it("compile only when they agree", () => {
    const source = join(functionsFolder, "src");
    const folders = cases.map(([, change], index) => {
      const folder = join(scratch, `case-${index}`);
      cpSync(source, folder, { recursive: true, filter: (path) => !path.endsWith("callables.generated.ts") });
      const generated = generate("--contract", writeContract(change.contract ?? contract), "--ts", join(folder, "callables.generated.ts"));
      expect(generated.stderr).toBe("");
      if (change.source) {
        const [file, from, to] = change.source;
        const text = readFileSync(join(folder, file), "utf8");
        expect(text).toContain(from);
        writeFileSync(join(folder, file), text.replace(from, to));
      }
      return folder;
    });
    mkdirSync(join(scratch, "config"), { recursive: true });
    const config = join(scratch, "config", "tsconfig.json");
    writeFileSync(
      config,
      JSON.stringify({ extends: join(functionsFolder, "tsconfig.json"), compilerOptions: { noEmit: true, rootDir: scratch }, include: folders }),
    );
    const compiled = spawnSync(join(functionsFolder, "node_modules/.bin/tsc"), ["-p", config, "--pretty", "false"], { encoding: "utf8" });
    // One entry per error, with the lines that go on explaining it.
    const errors = compiled.stdout.split(/\n(?=\S)/).filter((entry) => entry.includes("error TS"));
    cases.forEach(([name, , expected], index) => {
      const own = errors.filter((entry) => entry.includes(`case-${index}/`));
      if (expected === null) expect(own, name).toEqual([]);
      else expect(own.some((entry) => expected.test(entry)), `${name}:\n${own.join("\n")}`).toBe(true);
    });
  });
});
