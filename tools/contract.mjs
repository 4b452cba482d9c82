#!/usr/bin/env node
// Turns the page interface (shared/commands.json) into the two sides that must agree on it:
//   --ts <file>   the page's types of every command's arguments and result and of every event's
//                 payload, with the kind of each reply for the checks `invoke` makes;
//   --cpp <file>  the native build's header: the command names the command table must hold,
//                 a typed key for every argument and a name for every event.
// A contract it cannot read (an unknown type, a framework command outside the permission set,
// a name given twice) ends the build with the reason. An output is rewritten only when it changes.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const PRIMITIVES = new Set(["string", "number", "boolean", "null", "unknown", "never", "true", "false"]);
export const IDENTIFIER = /^[A-Za-z_][A-Za-z0-9_]*$/;

export class ContractError extends Error {}

// ---- reading types -----------------------------------------------------------------------------

// type := term ("|" term)*; term := atom "[]"*; atom := primitive | 'literal' | Name | Name<type, ...>
export function parseType(text, where) {
  const tokens = text.match(/'[^']*'|[A-Za-z_][A-Za-z0-9_]*|\[\]|[|<>,]|\S/g) ?? [];
  let at = 0;
  const refuse = (why) => {
    throw new ContractError(`${where}: ${why} in "${text}"`);
  };
  const take = (token) => {
    if (tokens[at] !== token) refuse(`expected ${token}`);
    at += 1;
  };
  const union = () => {
    const items = [term()];
    while (tokens[at] === "|") {
      at += 1;
      items.push(term());
    }
    return items.length === 1 ? items[0] : { kind: "union", items };
  };
  const term = () => {
    let type = atom();
    while (tokens[at] === "[]") {
      at += 1;
      type = { kind: "array", of: type };
    }
    return type;
  };
  const atom = () => {
    const token = tokens[at++];
    if (token === undefined) refuse("a type is missing");
    if (token.startsWith("'")) return { kind: "literal", value: token.slice(1, -1) };
    if (!IDENTIFIER.test(token)) refuse(`unexpected ${token}`);
    if (PRIMITIVES.has(token)) return { kind: "primitive", name: token };
    if (tokens[at] !== "<") return { kind: "ref", name: token };
    at += 1;
    if (token === "Channel") {
      const of = union();
      take(">");
      return { kind: "channel", of };
    }
    if (token === "Record") {
      take("string");
      take(",");
      const of = union();
      take(">");
      return { kind: "record", of };
    }
    return refuse(`unknown generic ${token}`);
  };
  const type = union();
  if (at !== tokens.length) refuse(`unexpected ${tokens[at]}`);
  return type;
}

export function fieldsOf(object, where) {
  if (object === null || typeof object !== "object" || Array.isArray(object))
    throw new ContractError(`${where}: expected an object of fields`);
  return Object.entries(object).map(([key, text]) => {
    const optional = key.endsWith("?");
    const name = optional ? key.slice(0, -1) : key;
    if (!IDENTIFIER.test(name)) throw new ContractError(`${where}: field name "${key}" is not an identifier`);
    if (typeof text !== "string") throw new ContractError(`${where}.${key}: a type is written as a text`);
    return { name, optional, type: parseType(text, `${where}.${key}`) };
  });
}

// The named types of a contract's "types" section: an alias (a text) or an object of fields.
export function readTypes(shapes) {
  const types = new Map();
  for (const [name, shape] of Object.entries(shapes ?? {})) {
    if (!IDENTIFIER.test(name)) throw new ContractError(`type name "${name}" is not an identifier`);
    types.set(name, typeof shape === "string" ? { alias: parseType(shape, name) } : { fields: fieldsOf(shape, name) });
  }
  return types;
}

// Checks the named types themselves, then answers check(type, where, channelAllowed): it throws at
// a name that is not among them and at a channel, with `channelRefusal`, unless the type itself
// (not a part of it) may be one.
export function typeChecker(types, channelRefusal) {
  const check = (type, where, channelAllowed = false) => {
    if (type.kind === "ref" && !types.has(type.name)) throw new ContractError(`${where}: unknown type ${type.name}`);
    if (type.kind === "channel" && !channelAllowed) throw new ContractError(`${where}: ${channelRefusal}`);
    for (const inner of [type.of, ...(type.items ?? [])]) if (inner) check(inner, where);
  };
  for (const [name, shape] of types) {
    if (shape.alias) check(shape.alias, name);
    for (const field of shape.fields ?? []) check(field.type, `${name}.${field.name}`);
  }
  return check;
}

export function readContract(document, permissions) {
  if (document?.version !== 1) throw new ContractError("unsupported contract version");
  const types = readTypes(document.types);
  const command = (section) => (entry) => {
    const [name, described] = entry;
    const where = `${section} ${name}`;
    const extra = Object.keys(described ?? {}).filter((key) => key !== "args" && key !== "result");
    if (extra.length) throw new ContractError(`${where}: unknown key ${extra[0]}`);
    if (typeof described.result !== "string") throw new ContractError(`${where}: the result type is missing`);
    return { name, args: fieldsOf(described.args ?? {}, where), result: parseType(described.result, `${where} result`) };
  };
  const commands = Object.entries(document.commands ?? {}).map(command("command"));
  const framework = Object.entries(document.framework ?? {}).map(command("framework command"));
  const events = Object.entries(document.events ?? {}).map(([name, text]) => ({ name, payload: parseType(text, `event ${name}`) }));

  for (const { name } of commands)
    if (!/^[a-z][a-z0-9_]*$/.test(name)) throw new ContractError(`command ${name}: a program command is snake_case`);
  for (const { name } of framework) {
    const match = /^plugin:([a-z-]+)\|([a-z_]+)$/.exec(name);
    if (!match) throw new ContractError(`framework command ${name}: written plugin:<group>|<command>`);
    const [, group, member] = match;
    if (permissions && !(permissions[group] ?? []).includes(member))
      throw new ContractError(`framework command ${name} is not in the permission set`);
  }
  for (const { name } of events)
    if (!/^[a-z][a-z0-9-]*$/.test(name)) throw new ContractError(`event ${name}: an event name is kebab-case`);

  const check = typeChecker(types, "a channel is only an argument");
  for (const entry of [...commands, ...framework]) {
    for (const arg of entry.args) check(arg.type, `${entry.name} ${arg.name}`, true);
    check(entry.result, `${entry.name} result`);
  }
  for (const event of events) check(event.payload, `event ${event.name}`);
  return { types, commands, framework, events };
}

// ---- the page's side ---------------------------------------------------------------------------

export function tsType(type) {
  switch (type.kind) {
    case "primitive":
      return type.name;
    case "literal":
      return JSON.stringify(type.value);
    case "ref":
      return type.name;
    case "array": {
      const inner = tsType(type.of);
      return type.of.kind === "union" ? `(${inner})[]` : `${inner}[]`;
    }
    case "record":
      return `Record<string, ${tsType(type.of)}>`;
    case "channel":
      return `Channel<${tsType(type.of)}>`;
    case "union":
      return type.items.map(tsType).join(" | ");
  }
  throw new ContractError(`unknown type kind ${type.kind}`);
}

export const tsKey = (name) => (IDENTIFIER.test(name) ? name : JSON.stringify(name));

const tsField = (field) => `${tsKey(field.name)}${field.optional ? "?" : ""}: ${tsType(field.type)}`;

export function tsFields(fields) {
  if (fields.length === 0) return "Record<string, never>";
  return `{\n${fields.map((field) => `  ${tsField(field)};`).join("\n")}\n}`;
}

export const tsInlineFields = (fields) => (fields.length === 0 ? "Record<string, never>" : `{ ${fields.map(tsField).join("; ")} }`);

// The JSON kinds a reply of this type can have; null when any value may come.
function replyKinds(type, types, seen = new Set()) {
  switch (type.kind) {
    case "primitive":
      if (type.name === "unknown") return null;
      if (type.name === "never") return [];
      return [type.name === "true" || type.name === "false" ? "boolean" : type.name];
    case "literal":
      return ["string"];
    case "array":
      return ["array"];
    case "record":
      return ["object"];
    case "ref": {
      if (seen.has(type.name)) return null;
      const shape = types.get(type.name);
      return shape.alias ? replyKinds(shape.alias, types, new Set([...seen, type.name])) : ["object"];
    }
    case "union": {
      const all = new Set();
      for (const item of type.items) {
        const kinds = replyKinds(item, types, seen);
        if (kinds === null) return null;
        for (const kind of kinds) all.add(kind);
      }
      return [...all];
    }
  }
  return null;
}

export function generateTs(contract) {
  const out = [
    "// Generated by tools/contract.mjs from shared/commands.json. Do not edit: change the contract.",
    'import type { Channel } from "./core";',
    "",
  ];
  for (const [name, shape] of contract.types) {
    if (shape.alias) out.push(`export type ${name} = ${tsType(shape.alias)};`, "");
    else if (shape.fields.length === 0) out.push(`export type ${name} = Record<string, never>;`, "");
    else out.push(`export interface ${name} ${tsFields(shape.fields)}`, "");
  }
  const commandMap = (title, entries) => {
    out.push(`export interface ${title} {`);
    for (const entry of entries)
      out.push(`  ${tsKey(entry.name)}: { args: ${tsInlineFields(entry.args)}; result: ${tsType(entry.result)} };`);
    out.push("}", "");
  };
  commandMap("ProgramCommands", contract.commands);
  commandMap("FrameworkCommands", contract.framework);
  out.push("export interface Commands extends ProgramCommands, FrameworkCommands {}", "");
  out.push("export interface Events {");
  for (const event of contract.events) out.push(`  ${tsKey(event.name)}: ${tsType(event.payload)};`);
  out.push("}", "");
  out.push('export type ReplyKind = "string" | "number" | "boolean" | "null" | "array" | "object";', "");
  out.push("// The JSON kinds each command's reply may have (null: any).");
  out.push("export const replyKinds: { readonly [K in keyof Commands]: readonly ReplyKind[] | null } = {");
  for (const entry of [...contract.commands, ...contract.framework]) {
    const kinds = replyKinds(entry.result, contract.types);
    out.push(`  ${tsKey(entry.name)}: ${kinds === null ? "null" : JSON.stringify(kinds)},`);
  }
  out.push("};", "");
  return out.join("\n");
}

// ---- the native side ---------------------------------------------------------------------------

// The type a command body decodes an argument into.
function cppType(type, types, records) {
  switch (type.kind) {
    case "primitive":
      if (type.name === "string") return "std::string";
      if (type.name === "number") return "double";
      if (type.name === "boolean" || type.name === "true" || type.name === "false") return "bool";
      return "platform::Json";
    case "literal":
      return "std::string";
    case "array":
      return `std::vector<${cppType(type.of, types, records)}>`;
    case "record":
      return "platform::Json";
    case "channel":
      return "channel";
    case "ref": {
      const shape = types.get(type.name);
      if (shape.alias) return cppType(shape.alias, types, records);
      records.add(type.name);
      return type.name;
    }
    case "union": {
      const present = type.items.filter((item) => !(item.kind === "primitive" && item.name === "null"));
      if (present.every((item) => item.kind === "literal")) {
        const inner = "std::string";
        return present.length < type.items.length ? `std::optional<${inner}>` : inner;
      }
      if (present.length === 1 && present.length < type.items.length)
        return `std::optional<${cppType(present[0], types, records)}>`;
      return "platform::Json";
    }
  }
  throw new ContractError(`unknown type kind ${type.kind}`);
}

const cppName = (name) => name.replace(/[^A-Za-z0-9]/g, "_");

export function generateCpp(contract) {
  const records = new Set();
  const keys = contract.commands.map((entry) => ({
    name: entry.name,
    args: entry.args.map((arg) => {
      const type = cppType(arg.type, contract.types, records);
      if (type.includes("channel") && type !== "channel")
        throw new ContractError(`${entry.name} ${arg.name}: a channel is a whole argument`);
      return { name: arg.name, key: type === "channel" ? "platform::ChannelKey" : `platform::ArgKey<${type}>` };
    }),
  }));
  const out = [
    "// Generated by tools/contract.mjs from shared/commands.json. Do not edit: change the contract.",
    "#pragma once",
    "#include <optional>",
    "#include <string>",
    "#include <string_view>",
    "#include <vector>",
    "",
    '#include "host/command_args.hpp"',
    "",
    "namespace tesvar {",
    "",
  ];
  for (const name of [...records].sort()) out.push(`struct ${name};`);
  out.push("", "namespace contract {", "");
  out.push("// The program commands, in the contract's order: the command table holds exactly these.");
  out.push("inline constexpr std::string_view kCommandNames[] = {");
  for (const entry of contract.commands) out.push(`    ${JSON.stringify(entry.name)},`);
  out.push("};", "");
  out.push("// One key per argument: its name and the type the command decodes it into.");
  for (const entry of keys.filter((command) => command.args.length > 0)) {
    out.push(`namespace ${entry.name} {`);
    for (const arg of entry.args)
      out.push(`inline constexpr ${arg.key} ${cppName(arg.name)}{${JSON.stringify(arg.name)}};`);
    out.push(`}  // namespace ${entry.name}`);
  }
  out.push("", "// The events the host emits.", "namespace events {");
  for (const event of contract.events)
    out.push(`inline constexpr platform::EventName ${cppName(event.name)}{${JSON.stringify(event.name)}};`);
  out.push("}  // namespace events", "", "}  // namespace contract", "}  // namespace tesvar", "");
  return out.join("\n");
}

// ---- running -----------------------------------------------------------------------------------

export function writeIfChanged(file, text) {
  let current = null;
  try {
    current = readFileSync(file, "utf8");
  } catch {
    // Not written yet.
  }
  if (current === text) return;
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, text);
}

export function loadContract(contractFile = join(root, "shared/commands.json"), securityFile = join(root, "config/security.json")) {
  const document = JSON.parse(readFileSync(contractFile, "utf8"));
  const security = JSON.parse(readFileSync(securityFile, "utf8"));
  return readContract(document, security?.permissions?.commands ?? {});
}

export function writeOutputs({ ts, cpp }) {
  const contract = loadContract();
  if (ts) writeIfChanged(ts, generateTs(contract));
  if (cpp) writeIfChanged(cpp, generateCpp(contract));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const options = {};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    const flag = args[i];
    const value = args[i + 1];
    if ((flag !== "--ts" && flag !== "--cpp") || !value) {
      console.error("usage: contract.mjs [--ts <file.ts>] [--cpp <file.hpp>]");
      process.exit(2);
    }
    options[flag.slice(2)] = value;
  }
  try {
    writeOutputs(options);
  } catch (error) {
    console.error(`contract: ${error instanceof ContractError ? error.message : error}`);
    process.exit(1);
  }
}
