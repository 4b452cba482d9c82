#!/usr/bin/env node
// Turns the page interface (shared/commands.json) into the two sides that must agree on it:
//   --ts <file>   the page's types of every command's arguments and result and of every event's
//                 payload, with the kind of each reply for the checks `invoke` makes;
//   --cpp <file>  the native build's header: the command names the command table must hold,
//                 the records arguments hold, each command's arguments with the decoder that
//                 reads them from a request, and a name for every event;
//   --contract <file>, --namespace <name>  another contract than shared/commands.json, and the
//                 C++ namespace of its header (a test's own contract).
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

  // The records the native side also reads from a list of their values, in field order.
  const positional = new Set(document.positional ?? []);
  if (!Array.isArray(document.positional ?? [])) throw new ContractError("positional: a list of record names");
  for (const name of positional)
    if (!types.get(name)?.fields) throw new ContractError(`positional: ${name} is not a record of the types`);
  return { types, commands, framework, events, positional };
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
// One header for the native build: the program command names (the command table is checked
// against them), a struct for every record an argument holds, a reader for every argument type
// (from a JSON value to the C++ value, or the JSON reader's reason), each command's `Args` with
// its `decode`, which reads them from a request in the contract's order with the dispatcher's
// error texts, and the names of the events.

const CPP_KEYWORDS = new Set(
  ("alignas alignof and asm auto bitand bitor bool break case catch char class compl concept const consteval constexpr " +
    "constinit const_cast continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum " +
    "explicit export extern false float for friend goto if inline int long mutable namespace new noexcept not nullptr " +
    "operator or private protected public register reinterpret_cast requires return short signed sizeof static " +
    "static_assert static_cast struct switch template this thread_local throw true try typedef typeid typename union " +
    "unsigned using virtual void volatile wchar_t while xor").split(" "),
);

// `includeScreen` becomes `include_screen`, as the native code names its fields.
export function cppMember(name) {
  const snake = name.replace(/([a-z0-9])([A-Z])/g, "$1_$2").replace(/[^A-Za-z0-9_]/g, "_").toLowerCase();
  return CPP_KEYWORDS.has(snake) ? `${snake}_` : snake;
}

const cppName = (name) => name.replace(/[^A-Za-z0-9]/g, "_");
const cppText = (text) => JSON.stringify(text);
const isNull = (type) => type.kind === "primitive" && type.name === "null";

// A type without its null alternative, and whether it had one.
function withoutNull(type) {
  if (type.kind !== "union" || !type.items.some(isNull)) return { nullable: false, type };
  const rest = type.items.filter((item) => !isNull(item));
  return { nullable: true, type: rest.length === 1 ? rest[0] : { kind: "union", items: rest } };
}

class NativeReaders {
  constructor(contract) {
    this.types = contract.types;
    this.positional = contract.positional ?? new Set();
    this.readers = new Map(); // reader name -> C++ type of what it reads
    this.byType = new Map(); // a type as the page writes it -> its reader
    this.building = new Set(); // the types whose readers are being made
    this.code = [];
    this.unions = 0;
  }

  // Follows aliases to the type itself.
  resolve(type, where, seen = new Set()) {
    if (type.kind !== "ref") return type;
    const shape = this.types.get(type.name);
    if (!shape.alias) return type;
    if (seen.has(type.name)) throw new ContractError(`${where}: the alias ${type.name} names itself`);
    return this.resolve(shape.alias, where, new Set([...seen, type.name]));
  }

  // {name, cpp}: the reader of a value of `type` (its function is read_<name>) and its C++ type;
  // one reader for each type, however often and under whichever alias the contract names it.
  reader(given, where) {
    const type = this.resolve(given, where);
    const key = tsType(type);
    if (this.byType.has(key)) return this.byType.get(key);
    // A value cannot hold itself: its C++ type would have no end.
    if (this.building.has(key)) throw new ContractError(`${where}: ${key} holds itself`);
    this.building.add(key);
    const made = this.newReader(type, where, given.kind === "ref" ? given.name : null);
    this.building.delete(key);
    this.byType.set(key, made);
    return made;
  }

  newReader(type, where, alias) {
    switch (type.kind) {
      case "primitive":
        return this.primitive(type, where);
      case "literal":
        return this.oneOf([type], alias);
      case "channel":
        throw new ContractError(`${where}: a channel is a whole argument`);
      case "array": {
        const item = this.reader(type.of, where);
        return this.define(`${item.name}_list`, `std::vector<${item.cpp}>`, tsType(type), ["return platform::read_list(value, read_" + item.name + ");"]);
      }
      case "record": {
        const item = this.reader(type.of, where);
        return this.define(`${item.name}_map`, `std::map<std::string, ${item.cpp}>`, tsType(type), ["return platform::read_map(value, read_" + item.name + ");"]);
      }
      case "ref":
        return this.recordReader(type.name, where);
      case "union": {
        const { nullable, type: rest } = withoutNull(type);
        if (nullable && rest.kind !== "union") {
          const item = this.reader(rest, where);
          return this.define(`optional_${item.name}`, `std::optional<${item.cpp}>`, tsType(type), ["return platform::read_nullable(value, read_" + item.name + ");"]);
        }
        const alternatives = rest.kind === "union" ? rest.items : [rest];
        if (alternatives.every((item) => this.resolve(item, where).kind === "literal")) {
          const choice = this.oneOf(alternatives.map((item) => this.resolve(item, where)), nullable ? null : alias);
          if (!nullable) return choice;
          return this.define(`optional_${choice.name}`, `std::optional<std::string>`, tsType(type), ["return platform::read_nullable(value, read_" + choice.name + ");"]);
        }
        // Several kinds of value: the JSON as sent, once one of them reads it.
        const readers = type.items.map((item) => this.reader(item, where));
        const name = alias ?? `any_of_${++this.unions}`;
        const tried = readers.map((item) => `read_${item.name}(value)`).join(" || ");
        return this.define(name, "platform::Json", tsType(type), [
          `if (${tried}) return value;`,
          `return fail(${cppText(`data did not match any variant of ${tsType(type)}`)});`,
        ]);
      }
    }
    throw new ContractError(`${where}: unknown type kind ${type.kind}`);
  }

  primitive(type, where) {
    switch (type.name) {
      case "string":
        return this.define("string", "std::string", "string", ["return platform::ArgDecoder<std::string>::decode(value);"]);
      case "number":
        return this.define("number", "double", "number", ["return platform::ArgDecoder<double>::decode(value);"]);
      case "boolean":
        return this.define("boolean", "bool", "boolean", ["return platform::ArgDecoder<bool>::decode(value);"]);
      case "unknown":
        return this.define("unknown", "platform::Json", "unknown", ["return value;"]);
      case "null":
        return this.define("null", "std::nullptr_t", "null", [
          'if (!value.is_null()) return fail(platform::type_error_text(value, "unit"));',
          "return nullptr;",
        ]);
      case "true":
      case "false": {
        const wanted = type.name === "true";
        return this.define(type.name, "bool", type.name, [
          "auto flag = platform::ArgDecoder<bool>::decode(value);",
          `if (!flag || *flag == ${wanted}) return flag;`,
          `return fail(${cppText(`invalid value: boolean \`${!wanted}\`, expected ${type.name}`)});`,
        ]);
      }
      case "never":
        throw new ContractError(`${where}: no value is of type never`);
    }
    throw new ContractError(`${where}: unknown type ${type.name}`);
  }

  // A text that must be one of the literals.
  oneOf(literals, alias) {
    const values = literals.map((literal) => literal.value);
    const name = alias ?? `one_of_${++this.unions}`;
    const listed = values.map((value) => `\`${value}\``).join(", ");
    const expected = values.length === 1 ? listed : `one of ${listed}`;
    return this.define(name, "std::string", literals.map(tsType).join(" | "), [
      "auto text = platform::ArgDecoder<std::string>::decode(value);",
      `if (!text || ${values.map((value) => `*text == ${cppText(value)}`).join(" || ")}) return text;`,
      `return fail("unknown variant \`" + *text + ${cppText(`\`, expected ${expected}`)});`,
    ]);
  }

  define(name, cpp, described, body) {
    if (this.readers.has(name)) return { name, cpp };
    this.readers.set(name, cpp);
    this.code.push(
      `// ${described}`,
      `inline Result<${cpp}> read_${name}(const platform::Json& value) {`,
      ...body.map((line) => `    ${line}`),
      "}",
      "",
    );
    return { name, cpp };
  }

  // A field of a record or an argument: its C++ type, and the reader of its value when present
  // and not null; one that may be absent or null is none then.
  field(field, where) {
    const { nullable, type } = withoutNull(this.resolve(field.type, where));
    const item = this.reader(nullable ? type : field.type, where);
    const optional = nullable || field.optional;
    return { member: cppMember(field.name), key: field.name, item, nullable, optional, cpp: optional ? `std::optional<${item.cpp}>` : item.cpp };
  }

  recordReader(name, where) {
    const fields = this.types.get(name).fields.map((field) => this.field(field, `${name}.${field.name}`));
    this.readers.set(name, name);

    const positional = this.positional.has(name);
    const build = `return ${name}{${fields.map((_, index) => `std::move(*field${index})`).join(", ")}};`;
    const check = (index) => `if (!field${index}) return fail(field${index}.error());`;
    const body = [];
    if (positional) {
      body.push("if (value.is_array()) {");
      body.push(`    if (value.size() != ${fields.length}) return fail(platform::record_length_text(value.size(), ${cppText(name)}, ${fields.length}));`);
      fields.forEach((field, index) => {
        const element = `value[${index}]`;
        const read = !field.optional
          ? `read_${field.item.name}(${element})`
          : field.nullable
            ? `platform::read_nullable(${element}, read_${field.item.name})`
            : `platform::read_present(${element}, read_${field.item.name})`;
        body.push(`    auto field${index} = ${read};`, `    ${check(index)}`);
      });
      body.push(`    ${build}`, "}");
    }
    body.push(`if (!value.is_object()) return fail(platform::type_error_text(value, ${cppText(`struct ${name}`)}));`);
    fields.forEach((field, index) => {
      const read = field.optional
        ? `platform::record_field_optional(value, ${cppText(field.key)}, read_${field.item.name}, ${field.nullable})`
        : `platform::record_field(value, ${cppText(field.key)}, read_${field.item.name})`;
      body.push(`auto field${index} = ${read};`, check(index));
    });
    body.push(build);

    const form = positional ? ", or a list of its values in this order" : "";
    this.code.push(`// ${name}: an object with these keys (others are ignored)${form}.`, `struct ${name} {`);
    for (const field of fields) this.code.push(`    ${field.cpp} ${field.member}{};  // \`${field.key}\``);
    this.code.push("};", "");
    this.code.push(`inline Result<${name}> read_${name}(const platform::Json& value) {`, ...body.map((line) => `    ${line}`), "}", "");
    return { name, cpp: name };
  }

  // The decoder of one command's arguments.
  command(entry) {
    const args = entry.args.map((arg) => {
      const where = `${entry.name} ${arg.name}`;
      if (arg.type.kind === "channel") {
        if (arg.optional) throw new ContractError(`${where}: a channel argument is always sent`);
        return { member: cppMember(arg.name), key: arg.name, channel: true, cpp: "std::shared_ptr<platform::Channel>" };
      }
      return this.field(arg, where);
    });
    const lines = [`namespace ${entry.name} {`, "struct Args {"];
    for (const arg of args) lines.push(`    ${arg.cpp} ${arg.member};  // \`${arg.key}\``);
    lines.push("};", "", "// The arguments in the contract's order: the first that cannot be read is the answer.");
    lines.push("inline Result<Args> decode(const platform::CommandRequest& request) {");
    args.forEach((arg, index) => {
      const read = arg.channel
        ? `platform::command_channel(request, ${cppText(arg.key)})`
        : arg.optional
          ? `platform::command_arg_optional(request, ${cppText(arg.key)}, read_${arg.item.name}, ${arg.nullable})`
          : `platform::command_arg(request, ${cppText(arg.key)}, read_${arg.item.name})`;
      lines.push(`    auto arg${index} = ${read};`, `    if (!arg${index}) return fail(arg${index}.error());`);
    });
    lines.push(`    return Args{${args.map((_, index) => `std::move(*arg${index})`).join(", ")}};`, "}", `}  // namespace ${entry.name}`, "");
    return lines;
  }
}

// `namespace` holds everything (a test's own contract gets a namespace of its own).
export function generateCpp(contract, { namespace = "tesvar::contract", source = "shared/commands.json" } = {}) {
  const readers = new NativeReaders(contract);
  const decoders = contract.commands.filter((entry) => entry.args.length > 0).map((entry) => readers.command(entry));
  const out = [
    `// Generated by tools/contract.mjs from ${source}. Do not edit: change the contract.`,
    "#pragma once",
    "#include <cstddef>",
    "#include <map>",
    "#include <memory>",
    "#include <optional>",
    "#include <string>",
    "#include <string_view>",
    "#include <utility>",
    "#include <vector>",
    "",
    '#include "host/command_args.hpp"',
    '#include "host/ipc.hpp"',
    "",
    `namespace ${namespace} {`,
    "",
    "// The program commands, in the contract's order: the command table holds exactly these.",
    "inline constexpr std::string_view kCommandNames[] = {",
    ...contract.commands.map((entry) => `    ${cppText(entry.name)},`),
    "};",
    "",
    "// ---- the values arguments hold ----",
    "",
    ...readers.code,
    "// ---- each command's arguments ----",
    "",
    ...decoders.flat(),
    "// The events the host emits.",
    "namespace events {",
    ...contract.events.map((event) => `inline constexpr platform::EventName ${cppName(event.name)}{${cppText(event.name)}};`),
    "}  // namespace events",
    "",
    `}  // namespace ${namespace}`,
    "",
  ];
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

export function writeOutputs({ ts, cpp, contract: contractFile, namespace }) {
  const contract = contractFile ? loadContract(contractFile) : loadContract();
  if (ts) writeIfChanged(ts, generateTs(contract));
  if (cpp) writeIfChanged(cpp, generateCpp(contract, contractFile ? { namespace, source: contractFile } : { namespace }));
}

const FLAGS = new Set(["--ts", "--cpp", "--contract", "--namespace"]);

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const options = {};
  const args = process.argv.slice(2);
  for (let i = 0; i < args.length; i += 2) {
    const flag = args[i];
    const value = args[i + 1];
    if (!FLAGS.has(flag) || !value) {
      console.error("usage: contract.mjs [--ts <file.ts>] [--cpp <file.hpp>] [--contract <commands.json>] [--namespace <C++ namespace>]");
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
