// The rules against the documents' description in shared/callables.json: for every document the
// page and the functions both write, a document of that shape is taken, and each way of leaving
// it (a field missing, of another kind, of its own, beyond a bound, under another name) is
// refused. A field renamed, added or bounded anew in the description and not in the rules fails
// here.
import { assertFails, assertSucceeds } from "@firebase/rules-unit-testing";
import { doc, serverTimestamp, setDoc, Timestamp, type DocumentData } from "firebase/firestore";
import { beforeEach, describe, it } from "vitest";

import { rulesEnvironment } from "./stack";

import { documentShapes } from "../functions/src/callables.generated";

interface FieldShape {
  readonly name: string;
  readonly optional: boolean;
  readonly type: string;
  readonly maxLength?: number;
  readonly minLength?: number;
  readonly maxItems?: number;
  readonly count?: boolean;
  readonly min?: number;
  readonly max?: number;
  readonly is?: string | number;
  readonly isParam?: string;
  readonly keepsLonger?: boolean;
}

interface DocumentShape {
  readonly path: string;
  readonly name: string;
  readonly fields: readonly FieldShape[];
}

const shapes: Readonly<Record<string, DocumentShape>> = documentShapes;
const UID = "ana";

// The ids of the path above the document.
const idOf = (param: string) => (param === "uid" ? UID : `${param}-1`);

function fitting(field: FieldShape): unknown {
  if (field.isParam) return idOf(field.isParam);
  if (field.is !== undefined) return field.is;
  switch (field.type) {
    // The signed-in user's id, which also names their own document.
    case "string":
      return UID.padEnd(field.minLength ?? 0, "x");
    case "string | null":
      return null;
    case "number":
      return field.min ?? (field.count ? 0 : 1_700_000_000_000);
    case "boolean":
      return false;
    case "true":
      return true;
    case "string[]":
      return ["first"];
    case "never[]":
      return [];
    case "timestamp":
      return Timestamp.fromMillis(1_700_000_000_000);
    case "writeTime":
      return serverTimestamp();
  }
  throw new Error(`no value of ${field.type} for ${field.name}`);
}

// A value of another kind than the field takes (or, for a fixed value, another value).
function misfitting(field: FieldShape): unknown {
  if (field.isParam) return "someone-else";
  if (typeof field.is === "number") return field.is + 1;
  switch (field.type) {
    case "string":
    case "string | null":
      return 5;
    case "number":
      return "5";
    case "boolean":
      return "false";
    case "true":
      return false;
    case "string[]":
      return "first";
    case "never[]":
      return ["first"];
    case "timestamp":
      return 1_700_000_000_000;
    case "writeTime":
      return Timestamp.fromMillis(0);
  }
  throw new Error(`no misfit of ${field.type} for ${field.name}`);
}

// Where the document goes: its path with its ids, the last one its name made of its fields.
function pathOf(shape: DocumentShape, data: DocumentData, name?: string): string {
  const own = name ?? shape.name.replace(/\{(\w+)\}/g, (_, field: string) => String(data[field]));
  const params = [...shape.path.matchAll(/\{(\w+)\}/g)].map((match) => match[1] ?? "");
  const last = params[params.length - 1];
  return shape.path.replace(/\{(\w+)\}/g, (_, param: string) => (param === last ? own : idOf(param)));
}

const whole = (shape: DocumentShape) => Object.fromEntries(shape.fields.map((field) => [field.name, fitting(field)]));
const without = (data: DocumentData, name: string) => Object.fromEntries(Object.entries(data).filter(([key]) => key !== name));

type Case = [string, DocumentData, boolean, string?];

// Every write that a field's description allows or forbids.
function fieldCases(shape: DocumentShape, field: FieldShape): Case[] {
  const data = whole(shape);
  const changed = (value: unknown) => ({ ...data, [field.name]: value });
  const cases: Case[] = [
    [field.optional ? `${field.name} left out` : `${field.name} missing`, without(data, field.name), field.optional],
    [`${field.name} of another kind`, changed(misfitting(field)), false],
  ];
  if (field.maxLength !== undefined) {
    cases.push([`${field.name} of ${field.maxLength} units`, changed("y".repeat(field.maxLength)), true]);
    cases.push([`${field.name} of ${field.maxLength + 1} units`, changed("y".repeat(field.maxLength + 1)), false]);
    // A pair counts as two units.
    if (field.maxLength % 2 === 0) cases.push([`${field.name} of ${field.maxLength / 2} emoji`, changed("😀".repeat(field.maxLength / 2)), true]);
  }
  if (field.minLength !== undefined) cases.push([`${field.name} shorter than ${field.minLength}`, changed("y".repeat(field.minLength - 1)), false]);
  if (field.maxItems !== undefined) {
    cases.push([`${field.name} of ${field.maxItems} items`, changed(Array(field.maxItems).fill("t")), true]);
    cases.push([`${field.name} of ${field.maxItems + 1} items`, changed(Array(field.maxItems + 1).fill("t")), false]);
  }
  if (field.count) {
    cases.push([`${field.name} below 0`, changed(-1), false]);
    cases.push([`${field.name} not whole`, changed(0.5), false]);
  }
  if (field.min !== undefined) cases.push([`${field.name} below ${field.min}`, changed(field.min - 0.5), false]);
  if (field.max !== undefined) {
    cases.push([`${field.name} at ${field.max}`, changed(field.max), true]);
    cases.push([`${field.name} above ${field.max}`, changed(field.max + 1), false]);
  }
  return cases;
}

function documentCases(shape: DocumentShape): Case[] {
  const data = whole(shape);
  return [
    ["whole", data, true],
    ["with its required fields only", Object.fromEntries(Object.entries(data).filter(([key]) => !shape.fields.find((f) => f.name === key)?.optional)), true],
    ["with a field of its own", { ...data, planted: "x" }, false],
    ["under another name", data, false, `${pathOf(shape, data).split("/").pop()}-other`],
    ...shape.fields.flatMap((field) => fieldCases(shape, field)),
  ];
}

const cases = Object.entries(shapes).flatMap(([name, shape]) =>
  documentCases(shape).map(
    ([what, data, allowed, otherName]) => [`${name} ${what}: ${allowed ? "taken" : "refused"}`, allowed, pathOf(shape, data, otherName), data] as const,
  ),
);

describe("Firestore rules against the documents' description", () => {
  beforeEach(async () => (await rulesEnvironment()).clearFirestore());

  const as = async () => (await rulesEnvironment()).authenticatedContext(UID).firestore();

  it.each(cases)("%s", async (_, allowed, path, data) => {
    const write = setDoc(doc(await as(), path), data);
    await (allowed ? assertSucceeds(write) : assertFails(write));
  });

  // A text the document already holds beyond its bound may stay as it is, and only so.
  const kept = Object.entries(shapes).flatMap(([name, shape]) =>
    shape.fields.filter((field) => field.keepsLonger).map((field) => [name, field.name, shape, field.maxLength ?? 0] as const),
  );
  it.each(kept)("%s keeps a stored %s longer than its bound, and takes no other", async (_, field, shape, bound) => {
    const longer = { ...whole(shape), [field]: "k".repeat(bound + 1) };
    const path = pathOf(shape, longer);
    await (await rulesEnvironment()).withSecurityRulesDisabled((context) => setDoc(doc(context.firestore(), path), longer));
    await assertSucceeds(setDoc(doc(await as(), path), longer));
    await assertFails(setDoc(doc(await as(), path), { ...longer, [field]: "j".repeat(bound + 1) }));
  });
});
