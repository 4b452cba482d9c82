// The stack's addresses as the kit reads them from the variables scripts/lib/cloud.sh exports, and
// what a test or a flow is told when the stack is not there.
import assert from "node:assert/strict";
import { describe, test } from "vitest";

import { connectSources, emulatorStack, hostAndPort, requireVariables, runningStack } from "../local-stack.mjs";

const RUNNING = {
  TESVAR_CLOUD_PROJECT: "demo-tesvar",
  FIREBASE_AUTH_EMULATOR_HOST: "127.0.0.1:13401",
  FIRESTORE_EMULATOR_HOST: "127.0.0.1:13402",
  TESVAR_FUNCTIONS_EMULATOR: "127.0.0.1:13403",
  TESVAR_CLOUD_AI_PROXY_URL: "http://127.0.0.1:13403/demo-tesvar/asia-south1/aiProxy",
};

describe("the local stack's addresses", () => {
  test("come from the stack's variables", () => {
    const stack = emulatorStack(RUNNING);
    assert.deepEqual(stack, {
      project: "demo-tesvar",
      authOrigin: "http://127.0.0.1:13401",
      firestoreHost: "127.0.0.1:13402",
      firestoreOrigin: "http://127.0.0.1:13402",
      functionsHost: "127.0.0.1:13403",
      functionsOrigin: "http://127.0.0.1:13403",
      aiProxyUrl: RUNNING.TESVAR_CLOUD_AI_PROXY_URL,
    });
    assert.deepEqual(connectSources(stack), ["http://127.0.0.1:13401", "http://127.0.0.1:13402", "http://127.0.0.1:13403"]);
    assert.deepEqual(hostAndPort("[::1]:13402"), ["[::1]", 13402]);
  });

  test.each([
    ["none set", {}, /TESVAR_CLOUD_PROJECT, FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST, TESVAR_FUNCTIONS_EMULATOR are not set/],
    ["one empty", { ...RUNNING, FIRESTORE_EMULATOR_HOST: "" }, /, and FIRESTORE_EMULATOR_HOST is not set\. Run it through scripts\/test/],
  ])("a test without the stack fails naming what is missing (%s)", (_, env, message) => {
    assert.throws(() => emulatorStack(env), message);
  });

  test("a test names the further variables it needs", () => {
    assert.throws(() => requireVariables(RUNNING, ["TESVAR_DEV_MODEL_ORIGIN"]), /TESVAR_DEV_MODEL_ORIGIN is not set/);
    assert.doesNotThrow(() => requireVariables(RUNNING));
  });

  test("a flow that drives the program skips without the stack or its AI proxy, and says which", () => {
    assert.equal(runningStack(RUNNING).missing, undefined);
    assert.equal(runningStack(RUNNING).functionsOrigin, "http://127.0.0.1:13403");
    const { TESVAR_CLOUD_AI_PROXY_URL: _, ...withoutProxy } = RUNNING;
    assert.deepEqual(runningStack(withoutProxy), {
      missing: "the local cloud stack is not running (TESVAR_CLOUD_AI_PROXY_URL unset)",
    });
    assert.match(runningStack({}).missing ?? "", /^the local cloud stack is not running \(TESVAR_CLOUD_PROJECT, .*TESVAR_CLOUD_AI_PROXY_URL unset\)$/);
  });
});
