#!/usr/bin/env node
// Turns the cloud functions' contract (shared/callables.json) into the one TypeScript module that
// the page and the functions both compile: the region, the named types, every callable's request
// and answer, the callables' run times and the shared Firestore paths.
//   --ts <file>   writes the module there (given more than once: each file gets it);
//   --text <file> writes a copy of shared/text.ts there (the functions' package must hold all
//                 of its sources);
//   --check       writes nothing: fails, naming the file, when one is missing or not what the
//                 contract gives now.
// A contract it cannot read (an unknown type or key, a name given twice, a path that is not
// collection and id segments) ends the build with the reason. An output is rewritten only when
// it changes.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { ContractError, fieldsOf, IDENTIFIER, parseType, readTypes, tsFields, tsInlineFields, tsType, typeChecker, writeIfChanged } from "./contract.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const CALLABLE_KEYS = new Set(["request", "answer", "timeoutSeconds"]);

function refuseUnknownKeys(object, allowed, where) {
  const extra = Object.keys(object ?? {}).filter((key) => !allowed.has(key));
  if (extra.length) throw new ContractError(`${where}: unknown key ${extra[0]}`);
}

// An answer is a type ("SessionEnd") or an object of fields ({"session": "Session"}).
function answerOf(described, where) {
  if (typeof described === "string") return { type: parseType(described, where) };
  if (described === undefined) throw new ContractError(`${where}: the answer is missing`);
  return { fields: fieldsOf(described, where) };
}

// "users/{uid}/meetings/{meetingId}": collection names and ids in braces, each id named once.
function pathOf(name, template) {
  const where = `path ${name}`;
  if (typeof template !== "string" || template === "") throw new ContractError(`${where}: a path is written as a text`);
  const params = [];
  const parts = template.split("/").map((segment) => {
    const id = /^\{([A-Za-z_][A-Za-z0-9_]*)\}$/.exec(segment)?.[1];
    if (id !== undefined) {
      if (params.includes(id)) throw new ContractError(`${where}: {${id}} is named twice`);
      params.push(id);
      return { id };
    }
    if (!IDENTIFIER.test(segment)) throw new ContractError(`${where}: "${segment}" is neither a collection name nor an {id}`);
    return { literal: segment };
  });
  if (!parts[0].literal) throw new ContractError(`${where}: a path begins with a collection`);
  return { name, template, params, parts };
}

export function readCallables(document) {
  if (document?.version !== 1) throw new ContractError("unsupported contract version");
  refuseUnknownKeys(document, new Set(["version", "about", "region", "types", "callables", "paths"]), "the contract");
  const { region } = document;
  if (typeof region !== "string" || !/^[a-z]+-[a-z]+[0-9]+$/.test(region))
    throw new ContractError(`the region must be a region name such as asia-south1 (got ${JSON.stringify(region)})`);

  const types = readTypes(document.types);

  const callables = Object.entries(document.callables ?? {}).map(([name, described]) => {
    const where = `callable ${name}`;
    if (!/^[a-z][A-Za-z0-9]*$/.test(name)) throw new ContractError(`${where}: a callable's name is lowerCamelCase`);
    if (described === null || typeof described !== "object") throw new ContractError(`${where}: expected an object`);
    refuseUnknownKeys(described, CALLABLE_KEYS, where);
    const { timeoutSeconds } = described;
    if (timeoutSeconds !== undefined && !(Number.isInteger(timeoutSeconds) && timeoutSeconds > 0 && timeoutSeconds <= 3600))
      throw new ContractError(`${where}: timeoutSeconds must be a whole number of seconds from 1 to 3600`);
    return {
      name,
      request: fieldsOf(described.request ?? {}, `${where} request`),
      answer: answerOf(described.answer, `${where} answer`),
      timeoutSeconds,
    };
  });
  if (callables.length === 0) throw new ContractError("the contract names no callable");

  const paths = Object.entries(document.paths ?? {}).map(([name, template]) => {
    if (!IDENTIFIER.test(name)) throw new ContractError(`path name "${name}" is not an identifier`);
    return pathOf(name, template);
  });

  // A channel is a bridge argument; nothing of a callable can be one.
  const check = typeChecker(types, "a callable carries no channel");
  for (const callable of callables) {
    for (const field of callable.request) check(field.type, `${callable.name} request ${field.name}`);
    if (callable.answer.type) check(callable.answer.type, `${callable.name} answer`);
    for (const field of callable.answer.fields ?? []) check(field.type, `${callable.name} answer ${field.name}`);
  }
  return { region, types, callables, paths };
}

export function generateCallables(contract) {
  const out = [
    "// Generated by tools/callables.mjs from shared/callables.json. Do not edit: change the contract.",
    "",
    "// Where every callable runs and is called.",
    `export const REGION = ${JSON.stringify(contract.region)};`,
    "",
  ];
  for (const [name, shape] of contract.types) {
    if (shape.alias) out.push(`export type ${name} = ${tsType(shape.alias)};`, "");
    else if (shape.fields.length === 0) out.push(`export type ${name} = Record<string, never>;`, "");
    else out.push(`export interface ${name} ${tsFields(shape.fields)}`, "");
  }
  out.push("export interface Callables {");
  for (const { name, request, answer } of contract.callables) {
    const answerType = answer.type ? tsType(answer.type) : tsInlineFields(answer.fields);
    out.push(`  ${name}: { request: ${tsInlineFields(request)}; answer: ${answerType} };`);
  }
  out.push("}", "");
  out.push("export type CallableName = keyof Callables;");
  out.push('export type RequestOf<N extends CallableName> = Callables[N]["request"];');
  out.push('export type AnswerOf<N extends CallableName> = Callables[N]["answer"];', "");
  out.push("// How long a callable may run, in seconds, where that is longer than the platform's default.");
  out.push("export const TIMEOUT_SECONDS: { readonly [N in CallableName]?: number } = {");
  for (const { name, timeoutSeconds } of contract.callables) if (timeoutSeconds !== undefined) out.push(`  ${name}: ${timeoutSeconds},`);
  out.push("};", "");
  out.push(
    "// An id is one segment of a path: an empty one, or one with a slash, would name another document.",
    "function id(value: string): string {",
    '  if (value === "" || value.includes("/")) throw new Error("A document id must be a non-empty text without slashes.");',
    "  return value;",
    "}",
    "",
    "// The Firestore paths that the page and the functions both use.",
    "export const paths = {",
  );
  for (const path of contract.paths) {
    const params = path.params.map((param) => `${param}: string`).join(", ");
    const text = path.parts.map((part) => (part.literal ?? `\${id(${part.id})}`)).join("/");
    out.push(`  ${path.name}: (${params}) => \`${text}\`,`);
  }
  out.push("} as const;", "");
  return out.join("\n");
}

export function loadCallables(contractFile = join(root, "shared/callables.json")) {
  return readCallables(JSON.parse(readFileSync(contractFile, "utf8")));
}

// The text helpers both sides share, as the functions' copy of them.
export function sharedTextCopy(source = join(root, "shared/text.ts")) {
  return `// Copied by tools/callables.mjs from shared/text.ts. Do not edit: change the original.\n${readFileSync(source, "utf8")}`;
}

// The files that are missing or hold something else than `text`.
export function staleFiles(files, text) {
  return files.filter((file) => {
    try {
      return readFileSync(file, "utf8") !== text;
    } catch {
      return true;
    }
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const files = [];
  const textFiles = [];
  let check = false;
  let contractFile;
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === "--check") check = true;
    else if ((args[i] === "--ts" || args[i] === "--contract" || args[i] === "--text") && args[i + 1]) {
      if (args[i] === "--ts") files.push(args[i + 1]);
      else if (args[i] === "--text") textFiles.push(args[i + 1]);
      else contractFile = args[i + 1];
      i += 1;
    } else {
      console.error("usage: callables.mjs [--contract <callables.json>] [--check] --ts <file.ts> [--ts <file.ts> ...] [--text <file.ts>]");
      process.exit(2);
    }
  }
  try {
    const text = generateCallables(loadCallables(contractFile));
    const copy = textFiles.length > 0 ? sharedTextCopy() : "";
    if (check) {
      const stale = [...staleFiles(files, text), ...staleFiles(textFiles, copy)];
      if (stale.length) {
        console.error(`callables: ${stale.join(", ")} ${stale.length === 1 ? "is" : "are"} not what the contract gives now`);
        process.exit(1);
      }
    } else {
      for (const file of files) writeIfChanged(file, text);
      for (const file of textFiles) writeIfChanged(file, copy);
    }
  } catch (error) {
    console.error(`callables: ${error instanceof ContractError ? error.message : error}`);
    process.exit(1);
  }
}
