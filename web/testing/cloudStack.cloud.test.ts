import { doc, getDoc, serverTimestamp, setDoc } from "firebase/firestore";
import { afterAll, beforeEach, describe, expect, it } from "vitest";

import { callable } from "../account/callables";
import { localCloud } from "../firebase.config";
import { emulatorClient, processStack, resetEmulators, signInTestUser } from "./cloudStack";

describe("page tests against the local stack", () => {
  const stack = processStack();
  const client = emulatorClient(stack, "helper");

  beforeEach(async () => {
    await client.auth.signOut();
    await resetEmulators(stack);
  });
  afterAll(() => client.close());

  it("builds the page's emulator addresses from the running stack", () => {
    const [firestoreHost, firestorePort] = stack.firestoreHost.split(":");
    const [functionsHost, functionsPort] = stack.functionsHost.split(":");
    expect(localCloud).toEqual({
      authOrigin: stack.authOrigin,
      firestoreHost,
      firestorePort: Number(firestorePort),
      functionsHost,
      functionsPort: Number(functionsPort),
    });
  });

  it("signs a test user in with the Google credential, who then reaches their documents and the callables", async () => {
    const user = await signInTestUser(client.auth, { sub: "helper-user", name: "Helper" });
    expect(user.displayName).toBe("Helper");
    const mine = doc(client.db, "users", user.uid);
    await setDoc(mine, { uid: user.uid, activeSessionId: null, createdAt: serverTimestamp() });
    expect((await getDoc(mine)).get("uid")).toBe(user.uid);

    const { data } = await callable(client.functions, "startSession")({ jobContext: {} });
    expect(data.session).toMatchObject({
      userId: user.uid,
      isActive: true,
    });
  });
});
