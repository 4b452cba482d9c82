#!/usr/bin/env node
// Turns the cloud functions' contract (shared/callables.json) into the one TypeScript module that
// the page and the functions both compile: the region, the named types, every callable's request
// and answer, the callables' run times, the shared Firestore paths, the documents both sides write
// (their types, bounds, names and shapes, which the rules' tests check the rules against) and the
// marks both put into a transcript.
//   --ts <file>   writes the module there (given more than once: each file gets it);
//   --text <file> writes a copy of shared/text.ts there, and
//   --prompts <file>  the prompt catalog shared/prompts.json as a module (the functions' package
//                 must hold all of its sources);
//   --check       writes nothing: fails, naming the file, when one is missing or not what the
//                 contract gives now.
// A contract it cannot read (an unknown type or key, a name given twice, a path that is not
// collection and id segments, a document field of a kind the rules cannot check) ends the build
// with the reason. An output is rewritten only when it changes.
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

// The kinds a document field may have: those the rules check and their tests can write.
const FIELD_TYPES = new Set(["string", "string | null", "number", "boolean", "true", "string[]", "never[]", "timestamp", "writeTime"]);
const FIELD_KEYS = new Set(["type", "maxLength", "minLength", "maxItems", "count", "min", "max", "is", "keepsLonger"]);
// Which checks suit which kinds.
const CHECKS_OF = {
  maxLength: ["string", "string | null"],
  minLength: ["string"],
  keepsLonger: ["string"],
  maxItems: ["string[]"],
  count: ["number"],
  min: ["number"],
  max: ["number"],
};

function documentField(key, described, path, where) {
  const optional = key.endsWith("?");
  const name = optional ? key.slice(0, -1) : key;
  if (!IDENTIFIER.test(name)) throw new ContractError(`${where}: field name "${key}" is not an identifier`);
  const given = typeof described === "string" ? { type: described } : described;
  if (given === null || typeof given !== "object" || Array.isArray(given)) throw new ContractError(`${where}.${key}: expected a type or an object`);
  refuseUnknownKeys(given, FIELD_KEYS, `${where}.${key}`);
  if (!FIELD_TYPES.has(given.type))
    throw new ContractError(`${where}.${key}: a document field is one of ${[...FIELD_TYPES].join(", ")} (got ${JSON.stringify(given.type)})`);
  const field = { name, optional, type: given.type };
  for (const [check, kinds] of Object.entries(CHECKS_OF)) {
    if (given[check] === undefined) continue;
    if (!kinds.includes(given.type)) throw new ContractError(`${where}.${key}: ${check} is no check of a ${given.type}`);
    const flag = check === "count" || check === "keepsLonger";
    if (flag ? given[check] !== true : !Number.isInteger(given[check]) || (check !== "min" && check !== "max" && given[check] < 0))
      throw new ContractError(`${where}.${key}: ${check} must be ${flag ? "true" : "a whole number"}`);
    field[check] = given[check];
  }
  if (given.is !== undefined) {
    if (given.type !== "string" && given.type !== "number") throw new ContractError(`${where}.${key}: is is no check of a ${given.type}`);
    const param = typeof given.is === "string" ? /^\{([A-Za-z_][A-Za-z0-9_]*)\}$/.exec(given.is)?.[1] : undefined;
    if (param !== undefined) {
      if (!path.params.slice(0, -1).includes(param)) throw new ContractError(`${where}.${key}: {${param}} is no id of the path above the document`);
      field.isParam = param;
    } else if (typeof given.is === (given.type === "number" ? "number" : "string")) field.is = given.is;
    else throw new ContractError(`${where}.${key}: is must be a ${given.type} or an {id} of the path`);
  }
  return field;
}

// "{revision}-{index}-{offset}": texts and required fields of a text or a number.
function documentName(template, fields, where) {
  if (typeof template !== "string" || !template.includes("{")) throw new ContractError(`${where}: the name is made of the fields, as "{id}"`);
  return template.split(/(\{[^}]*\})/).filter((part) => part !== "").map((part) => {
    const name = /^\{([A-Za-z_][A-Za-z0-9_]*)\}$/.exec(part)?.[1];
    if (name === undefined) {
      if (/[{}/]/.test(part)) throw new ContractError(`${where}: "${part}" in the name is neither a text nor a {field}`);
      return { literal: part };
    }
    const field = fields.find((candidate) => candidate.name === name);
    if (!field || field.optional || (field.type !== "string" && field.type !== "number"))
      throw new ContractError(`${where}: {${name}} in the name is no required text or number field`);
    return { field: name };
  });
}

function readDocuments(described, paths) {
  return Object.entries(described ?? {}).map(([name, document]) => {
    const where = `document ${name}`;
    if (!/^[A-Z][A-Za-z0-9]*Document$/.test(name)) throw new ContractError(`${where}: a document's name is UpperCamelCase and ends in Document`);
    if (document === null || typeof document !== "object") throw new ContractError(`${where}: expected an object`);
    refuseUnknownKeys(document, new Set(["about", "path", "name", "fields"]), where);
    const path = paths.find((candidate) => candidate.name === document.path);
    if (!path || !path.parts[path.parts.length - 1].id) throw new ContractError(`${where}: the path must be a path of the contract that ends in an id`);
    const fields = Object.entries(document.fields ?? {}).map(([key, field]) => documentField(key, field, path, where));
    if (fields.length === 0) throw new ContractError(`${where}: a document has fields`);
    return { name, about: document.about, path, nameParts: documentName(document.name, fields, where), fields };
  });
}

function readMarks(marks) {
  return Object.entries(marks ?? {}).map(([name, text]) => {
    if (!IDENTIFIER.test(name) || typeof text !== "string" || text === "") throw new ContractError(`mark ${name}: a mark is a named, non-empty text`);
    return { name, text };
  });
}

export function readCallables(document) {
  if (document?.version !== 1) throw new ContractError("unsupported contract version");
  refuseUnknownKeys(document, new Set(["version", "about", "region", "types", "callables", "paths", "documents", "marks"]), "the contract");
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
  const names = new Set(types.keys());
  const documents = readDocuments(document.documents, paths);
  for (const { name } of documents) if (names.has(name)) throw new ContractError(`document ${name}: the name of a type too`);
  return { region, types, callables, paths, documents, marks: readMarks(document.marks) };
}

// A document field's type as both sides' code holds it: each SDK has a time class of its own, so a
// time is of no type here (the rules check it).
function documentFieldType(field) {
  if (field.is !== undefined) return JSON.stringify(field.is);
  return field.type === "timestamp" || field.type === "writeTime" ? "unknown" : field.type;
}

function generateDocuments(contract) {
  const out = [];
  for (const document of contract.documents) {
    if (document.about) out.push(`// ${document.about}`);
    out.push(`export interface ${document.name} {`);
    for (const field of document.fields) out.push(`  ${field.name}${field.optional ? "?" : ""}: ${documentFieldType(field)};`);
    out.push("}", "");
  }
  out.push(
    "// A document as read, before its fields are checked: any of them may be missing or of any kind.",
    "export type Unread<T> = { readonly [K in keyof T]?: unknown };",
    "",
  );
  out.push("// The largest length, number of items or value each document takes in a field.");
  out.push("export const documentBounds = {");
  for (const document of contract.documents) {
    const bounds = document.fields.flatMap((field) => {
      const bound = field.maxLength ?? field.maxItems ?? field.max;
      return bound === undefined ? [] : [`${field.name}: ${bound}`];
    });
    if (bounds.length) out.push(`  ${document.name}: { ${bounds.join(", ")} },`);
  }
  out.push("} as const;", "");
  out.push("// Each document's name (the last id of its path), made of its fields.");
  out.push("export const documentNames = {");
  for (const document of contract.documents) {
    const used = document.nameParts.filter((part) => part.field).map((part) => JSON.stringify(part.field));
    const text = document.nameParts.map((part) => (part.literal ?? `\${fields.${part.field}}`)).join("");
    out.push(`  ${document.name}: (fields: Pick<${document.name}, ${used.join(" | ")}>) => \`${text}\`,`);
  }
  out.push("} as const;", "");
  out.push("// The documents' shapes as data: what the rules' tests write, and check the rules against.");
  out.push("export const documentShapes = {");
  for (const document of contract.documents) {
    const name = document.nameParts.map((part) => part.literal ?? `{${part.field}}`).join("");
    out.push(`  ${document.name}: {`, `    path: ${JSON.stringify(document.path.template)},`, `    name: ${JSON.stringify(name)},`, "    fields: [");
    for (const field of document.fields) out.push(`      ${JSON.stringify(field)},`);
    out.push("    ],", "  },");
  }
  out.push("} as const;", "");
  out.push("// Texts both sides put into a transcript.");
  out.push("export const marks = {");
  for (const mark of contract.marks) out.push(`  ${mark.name}: ${JSON.stringify(mark.text)},`);
  out.push("} as const;", "");
  return out;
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
  out.push(...generateDocuments(contract));
  return out.join("\n");
}

export function loadCallables(contractFile = join(root, "shared/callables.json")) {
  return readCallables(JSON.parse(readFileSync(contractFile, "utf8")));
}

// The text helpers both sides share, as the functions' copy of them.
export function sharedTextCopy(source = join(root, "shared/text.ts")) {
  return `// Copied by tools/callables.mjs from shared/text.ts. Do not edit: change the original.\n${readFileSync(source, "utf8")}`;
}

// The prompt catalog both halves read, as the functions' module of it.
export function promptCatalogModule(source = join(root, "shared/prompts.json")) {
  const catalog = JSON.parse(readFileSync(source, "utf8"));
  return `// Generated by tools/callables.mjs from shared/prompts.json. Do not edit: change the catalog.\nexport const promptCatalog = ${JSON.stringify(catalog, null, 2)} as const;\n`;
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
  const promptFiles = [];
  let check = false;
  let contractFile;
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 1) {
    if (args[i] === "--check") check = true;
    else if (["--ts", "--contract", "--text", "--prompts"].includes(args[i]) && args[i + 1]) {
      if (args[i] === "--ts") files.push(args[i + 1]);
      else if (args[i] === "--text") textFiles.push(args[i + 1]);
      else if (args[i] === "--prompts") promptFiles.push(args[i + 1]);
      else contractFile = args[i + 1];
      i += 1;
    } else {
      console.error("usage: callables.mjs [--contract <callables.json>] [--check] --ts <file.ts> [--ts <file.ts> ...] [--text <file.ts>] [--prompts <file.ts>]");
      process.exit(2);
    }
  }
  try {
    const text = generateCallables(loadCallables(contractFile));
    const copy = textFiles.length > 0 ? sharedTextCopy() : "";
    const prompts = promptFiles.length > 0 ? promptCatalogModule() : "";
    if (check) {
      const stale = [...staleFiles(files, text), ...staleFiles(textFiles, copy), ...staleFiles(promptFiles, prompts)];
      if (stale.length) {
        console.error(`callables: ${stale.join(", ")} ${stale.length === 1 ? "is" : "are"} not what the contract gives now`);
        process.exit(1);
      }
    } else {
      for (const file of files) writeIfChanged(file, text);
      for (const file of textFiles) writeIfChanged(file, copy);
      for (const file of promptFiles) writeIfChanged(file, prompts);
    }
  } catch (error) {
    console.error(`callables: ${error instanceof ContractError ? error.message : error}`);
    process.exit(1);
  }
}
