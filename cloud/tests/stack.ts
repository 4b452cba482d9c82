// The local stack for the cloud tests (scripts/test-cloud starts it): clients that act as
// signed-in users through the real Web SDK (this folder's copy, the one the tests' own Firestore
// and Auth calls use), and an owner's view of Firestore that the rules do not limit.
import { readFileSync } from "node:fs";

import { initializeTestEnvironment, type RulesTestEnvironment } from "@firebase/rules-unit-testing";
import * as app from "firebase/app";
import * as auth from "firebase/auth";
import * as firestore from "firebase/firestore";
import * as functions from "firebase/functions";
import { afterAll, afterEach, beforeAll, beforeEach } from "vitest";
import {
  developmentModelAt,
  emulatorStack,
  firebaseTestClients,
  hostAndPort,
  requireVariables,
  resetEmulators,
  type EmulatorClient,
} from "../dev/local-stack.mjs";
import { REGION, type Callables } from "../functions/src/callables.generated";

const sdk = { app, auth, firestore, functions };
const { emulatorClient, signInTestUser } = firebaseTestClients<typeof sdk, Callables>(sdk, REGION);

requireVariables(process.env, ["TESVAR_CLOUD_AI_PROXY_URL", "TESVAR_DEV_MODEL_ORIGIN"]);
const stack = emulatorStack(process.env);

// Refused writes are what the rules tests expect; the SDK would log each one.
firestore.setLogLevel("silent");

export const project = stack.project;
const firestoreHost = stack.firestoreHost;
export const aiProxyUrl = stack.aiProxyUrl;
const devModelOrigin = process.env.TESVAR_DEV_MODEL_ORIGIN ?? "";

export const resetStack = (): Promise<void> => resetEmulators(stack);

export type Client = EmulatorClient<typeof sdk, Callables> & { user: auth.User | null };

let apps = 0;

export function client(): Client {
  return { ...emulatorClient(stack, `client-${++apps}`), user: null };
}

// A signed-in user with the user document the account layer creates at sign-in.
export async function signedIn(sub: string): Promise<SignedIn> {
  const c = client();
  const user = await signInTestUser(c.auth, { sub });
  c.user = user;
  await owner((db) =>
    db.doc(`users/${user.uid}`).set({ uid: user.uid, email: user.email, displayName: sub, photoURL: "", activeSessionId: null }),
  );
  return c as SignedIn;
}

export const closeClients = (...clients: Client[]) => Promise.all(clients.map((c) => c.close()));

export type SignedIn = Client & { user: auth.User };

// Before each test of the calling suite: an empty stack, two signed-in users and a signed-out
// client; read them inside the tests.
export function twoUsersAndNobody(): { ana: SignedIn; ben: SignedIn; nobody: Client } {
  const people = {} as { ana: SignedIn; ben: SignedIn; nobody: Client };
  beforeEach(async () => {
    await resetStack();
    [people.ana, people.ben] = await Promise.all([signedIn("ana"), signedIn("ben")]);
    people.nobody = client();
  });
  afterEach(() => closeClients(people.ana, people.ben, people.nobody));
  return people;
}

let environment: Promise<RulesTestEnvironment> | undefined;

export function rulesEnvironment(): Promise<RulesTestEnvironment> {
  const [host, port] = hostAndPort(firestoreHost);
  environment ??= initializeTestEnvironment({
    projectId: project,
    firestore: { host, port, rules: readFileSync(new URL("../firestore.rules", import.meta.url), "utf8") },
  });
  return environment;
}

type OwnerFirestore = ReturnType<Parameters<Parameters<RulesTestEnvironment["withSecurityRulesDisabled"]>[0]>[0]["firestore"]>;

// Reads and writes as the project's owner, past the rules.
export async function owner<T>(work: (db: OwnerFirestore) => Promise<T>): Promise<T> {
  let result: T | undefined;
  await (await rulesEnvironment()).withSecurityRulesDisabled(async (context) => {
    result = await work(context.firestore());
  });
  return result as T;
}

// Every document path under `root` (a collection or document path), depth first.
export async function pathsUnder(root: string): Promise<string[]> {
  const answer = await fetch(
    `http://${firestoreHost}/v1/projects/${project}/databases/(default)/documents/${root}:listCollectionIds`,
    { method: "POST", headers: { Authorization: "Bearer owner", "Content-Type": "application/json" }, body: "{}" },
  );
  const { collectionIds = [] } = (await answer.json()) as { collectionIds?: string[] };
  const paths: string[] = [];
  for (const collection of collectionIds) {
    const listed = await fetch(
      `http://${firestoreHost}/v1/projects/${project}/databases/(default)/documents/${root}/${collection}?showMissing=true&pageSize=300`,
      { headers: { Authorization: "Bearer owner" } },
    );
    const { documents = [] } = (await listed.json()) as { documents?: { name: string }[] };
    for (const document of documents) {
      const path = document.name.split("/documents/")[1] ?? "";
      paths.push(path, ...(await pathsUnder(path)));
    }
  }
  return paths;
}

// The development model that the functions ask (cloud/dev/development-model.mjs).
export { developmentModelAt };
export const developmentModel = developmentModelAt(devModelOrigin);

// Runs the calling suite with the development model answering at once, then puts its pace back.
export function fastDevelopmentModel(): void {
  let pace = 0;
  beforeAll(async () => {
    pace = (await developmentModel.state()).wordMs;
    await developmentModel.pace(0);
  });
  afterAll(() => developmentModel.pace(pace));
}
