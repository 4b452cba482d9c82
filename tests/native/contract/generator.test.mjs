// The contracts the native generator refuses, each with the reason the build ends with.
import assert from "node:assert/strict";
import { test } from "node:test";

import { ContractError, generateCpp, readContract } from "../../../tools/contract.mjs";

const generate = (document) => generateCpp(readContract({ version: 1, ...document }, {}));
const command = (args, types = {}, extra = {}) => ({ types, commands: { run_it: { args, result: "null" } }, ...extra });

test("an argument shape no decoder can read ends the build with the reason", () => {
  const cases = [
    [command({ nothing: "never" }), /run_it nothing: no value is of type never/],
    [command({ streams: "Channel<string>[]" }), /a channel is only an argument/],
    [command({ maybe: "Channel<string> | null" }), /a channel is only an argument/],
    [command({ "later?": "Channel<string>" }), /run_it later: a channel argument is always sent/],
    [command({ node: "Node" }, { Node: { next: "Node" } }), /Node.next: Node holds itself/],
    [command({ loop: "Loop" }, { Loop: "Loop[]" }), /run_it loop: Loop\[\] holds itself/],
    [command({ self: "Self" }, { Self: "Self" }), /the alias Self names itself/],
    [command({ pair: "Pair" }, { Pair: { a: "string" } }, { positional: ["Missing"] }), /positional: Missing is not a record/],
    [command({ pair: "Alias" }, { Alias: "string" }, { positional: ["Alias"] }), /positional: Alias is not a record/],
  ];
  for (const [document, reason] of cases) assert.throws(() => generate(document), (error) => error instanceof ContractError && reason.test(error.message), reason.source);
});

test("a command without arguments gets its name and no decoder; field names read as the native code writes them", () => {
  const header = generate(command({ includeScreen: "boolean", delete: "string" }, {}, { commands: { plain: { result: "null" } } }));
  assert.match(header, /"plain",/);
  assert.doesNotMatch(header, /namespace plain \{/);
  const withArgs = generate(command({ includeScreen: "boolean", delete: "string" }));
  assert.match(withArgs, /bool include_screen;/);
  assert.match(withArgs, /std::string delete_;/);
});
