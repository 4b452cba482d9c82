import { act, render } from "@testing-library/react";
import { updateProfile } from "firebase/auth";
import { doc, getDoc, updateDoc } from "firebase/firestore";
import { useEffect } from "react";
import { afterAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeHost } from "../testing/fakeHost";
import { createDesktopAPI } from "../host/desktopAPI";
import { eventually, withBridge } from "../testing/render";
import { emulatorClient, processStack, resetEmulators, signInTestUser } from "../testing/cloudStack";
import { AuthProvider, useAuth } from "./AuthContext";
import { authService, DESKTOP_SIGN_IN_NOT_CONFIGURED } from "./authService";
import { cloudAuth, firestore } from "./firebase";

const { auth } = await cloudAuth();
const { db } = await firestore();
const other = emulatorClient(processStack(), "other-device");
const unsignedToken = (sub: string, name?: string) =>
  JSON.stringify({ sub, email: `${sub}@tesvar.test`, email_verified: true, ...(name ? { name } : {}) });

beforeEach(async () => {
  await authService.signOut();
  await other.auth.signOut();
  authService.clearCache();
  await resetEmulators(processStack());
});
afterAll(() => other.close());

describe("user document", () => {
  it("is created with defaults on first sign-in and takes a name given later", async () => {
    const first = await signInTestUser(auth, { sub: "nameless" });
    await authService.syncUserDocument(first);
    const created = (await getDoc(doc(db, "users", first.uid))).data();
    expect(created).toMatchObject({ uid: first.uid, email: "nameless@tesvar.test", displayName: "User", photoURL: "", activeSessionId: null });

    await updateProfile(first, { displayName: "Ada Lovelace", photoURL: "https://photos.example/ada.png" });
    await authService.syncUserDocument(first);
    authService.clearCache(first.uid);
    const data = await authService.getUserData(first.uid);
    expect(data).toMatchObject({ displayName: "Ada Lovelace", photoURL: "https://photos.example/ada.png", activeSessionId: null });
    expect(data?.createdAt).toBeInstanceOf(Date);
  });

  it("keeps the account's name within the cloud's bounds", async () => {
    const name = "Ω".repeat(1500);
    const user = await signInTestUser(auth, { sub: "long-name", name });
    await authService.syncUserDocument(user);
    expect((await getDoc(doc(db, "users", user.uid))).get("displayName")).toBe("Ω".repeat(1000));
    await updateProfile(user, { displayName: `${name}!` });
    await authService.syncUserDocument(user);
    expect((await getDoc(doc(db, "users", user.uid))).get("displayName")).toBe("Ω".repeat(1000));
  });

  it("serves a cached copy for a minute and reads again after clearCache", async () => {
    const user = await signInTestUser(auth, { sub: "cached", name: "Ada" });
    await authService.syncUserDocument(user);
    expect((await authService.getUserData(user.uid))?.displayName).toBe("Ada");
    await updateDoc(doc(db, "users", user.uid), { displayName: "Ada King" });
    expect((await authService.getUserData(user.uid))?.displayName).toBe("Ada");
    authService.clearCache(user.uid);
    expect((await authService.getUserData(user.uid))?.displayName).toBe("Ada King");
  });

  it("creates a missing document for the signed-in user when read", async () => {
    const user = await signInTestUser(auth, { sub: "reader", name: "Grace" });
    expect(await authService.getUserData(user.uid)).toMatchObject({ uid: user.uid, displayName: "Grace", activeSessionId: null });
  });

  it("stays closed to another user", async () => {
    const mine = await signInTestUser(auth, { sub: "owner" });
    await authService.syncUserDocument(mine);
    await signInTestUser(other.auth, { sub: "stranger" });
    await expect(getDoc(doc(other.db, "users", mine.uid))).rejects.toMatchObject({ code: "permission-denied" });
  });
});

describe("desktop sign-in", () => {
  it("signs in with the ID token the native side hands over", async () => {
    const host = installFakeHost();
    host.handlers.google_oauth_sign_in = () => ({ idToken: unsignedToken("desktop-user", "Desk Top") });
    const user = await authService.signInWithGoogle();
    expect(user.displayName).toBe("Desk Top");
    expect(auth.currentUser?.uid).toBe(user.uid);
  });

  it.each([
    ["not_configured", DESKTOP_SIGN_IN_NOT_CONFIGURED],
    ["Sign-in timed out", "Sign-in timed out"],
  ])("words the native failure %j", async (failure, text) => {
    const host = installFakeHost();
    host.handlers.google_oauth_sign_in = () => {
      throw failure;
    };
    await expect(authService.signInWithGoogle()).rejects.toThrow(text);
  });
});

describe("AuthProvider on the emulators", () => {
  let value: ReturnType<typeof useAuth>;
  function Probe() {
    const current = useAuth();
    useEffect(() => {
      value = current;
    });
    return null;
  }

  it("hands every token to the native side, null after sign-out, and keeps the live document", async () => {
    const host = installFakeHost();
    host.handlers.auth_set_token = () => null;
    host.handlers.google_oauth_sign_in = () => ({ idToken: unsignedToken("live-user", "Live") });
    const tokens = () => host.calls.filter((call) => call.cmd === "auth_set_token").map((call) => call.args.token);
    render(
      <AuthProvider>
        <Probe />
      </AuthProvider>,
      withBridge(createDesktopAPI()),
    );
    await eventually(() => !value.loading && tokens().length > 0, "the signed-out state");
    await act(() => value.signIn());
    const data = await eventually(() => value.userData, "the user document");
    expect(data.displayName).toBe("Live");
    const token = await eventually(() => tokens().find((sent) => typeof sent === "string"), "the ID token");
    expect(token).toBe(await auth.currentUser?.getIdToken());

    await signInTestUser(other.auth, { sub: "live-user" });
    await updateDoc(doc(other.db, "users", data.uid), { displayName: "Renamed elsewhere" });
    await eventually(() => value.userData?.displayName === "Renamed elsewhere", "the snapshot");

    await act(() => value.signOut());
    await eventually(() => tokens().at(-1) === null, "null after sign-out");
    expect(value.user).toBeNull();
  });
});
