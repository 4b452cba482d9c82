import { act, render, waitFor } from "@testing-library/react";
import { useEffect } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DesktopAPI } from "../host/desktopAPI";
import { fakeBridge, type FakeHost } from "../testing/fakeBridge";
import { silenceRenderErrors } from "../testing/renderErrors";
import type { User, UserData } from "./authService";

type Listener = (user: User | null) => void;

// A stand-in for the auth service: the test drives the SDK's events and settles each call.
const fake = vi.hoisted(() => {
  const state = {
    current: null as { uid: string } | null,
    authListeners: new Set<(user: unknown) => void>(),
    tokenListeners: new Set<(user: unknown) => void>(),
    documentListeners: new Map<string, (data: unknown) => void>(),
    sync: vi.fn<(user: unknown) => Promise<void>>(),
    getUserData: vi.fn<(uid: string) => Promise<unknown>>(),
    signInWithGoogle: vi.fn<() => Promise<unknown>>(),
    signOut: vi.fn<() => Promise<void>>(),
  };
  return state;
});

vi.mock("./authService", () => ({
  REDIRECT_INITIATED: "Redirect initiated",
  authService: {
    currentUser: () => fake.current,
    syncUserDocument: (user: unknown) => fake.sync(user),
    getUserData: (uid: string) => fake.getUserData(uid),
    clearCache: () => {},
    signInWithGoogle: () => fake.signInWithGoogle(),
    signOut: () => fake.signOut(),
    onAuthStateChange: (listener: Listener) => {
      fake.authListeners.add(listener as (user: unknown) => void);
      return () => fake.authListeners.delete(listener as (user: unknown) => void);
    },
    onIdTokenChange: (listener: Listener) => {
      fake.tokenListeners.add(listener as (user: unknown) => void);
      return () => fake.tokenListeners.delete(listener as (user: unknown) => void);
    },
    watchUserDocument: (uid: string, listener: (data: unknown) => void) => {
      fake.documentListeners.set(uid, listener);
      return () => fake.documentListeners.delete(uid);
    },
  },
}));


const { AuthProvider, useAuth, PERMISSION_DENIED_TEXT, UNAVAILABLE_TEXT } = await import("./AuthContext");
const { deferred, withBridge } = await import("../testing/render");
type AuthValue = ReturnType<typeof useAuth>;

const user = (uid: string, token = `token-${uid}`) => ({ uid, getIdToken: vi.fn(async () => token) }) as unknown as User;
const documentOf = (uid: string, displayName = "Ada Lovelace"): UserData => ({
  uid,
  email: `${uid}@example.com`,
  displayName,
  photoURL: "",
  activeSessionId: null,
  createdAt: new Date(0),
  updatedAt: new Date(0),
});

let auth: AuthValue;
function Probe() {
  const value = useAuth();
  useEffect(() => {
    auth = value;
  });
  return null;
}

const mount = (bridge?: DesktopAPI) =>
  render(
    <AuthProvider>
      <Probe />
    </AuthProvider>,
    withBridge(bridge),
  );

const flush = () => act(async () => {});

async function emitAuth(next: User | null) {
  fake.current = next;
  await act(async () => {
    for (const listener of fake.authListeners) listener(next);
  });
}

beforeEach(() => {
  fake.current = null;
  fake.authListeners.clear();
  fake.tokenListeners.clear();
  fake.documentListeners.clear();
  fake.sync.mockReset().mockResolvedValue(undefined);
  fake.getUserData.mockReset().mockImplementation(async (uid) => documentOf(uid));
  fake.signInWithGoogle.mockReset();
  fake.signOut.mockReset().mockResolvedValue(undefined);
});

describe("sign-in state", () => {
  it("loads until the first state is handled, then holds the synchronised document", async () => {
    mount();
    expect(auth.loading).toBe(true);
    await emitAuth(user("ada"));
    expect(auth).toMatchObject({ loading: false, error: null, userData: documentOf("ada") });
    expect(fake.sync).toHaveBeenCalledTimes(1);
  });

  it("drops a synchronisation that finishes after sign-out", async () => {
    const sync = deferred<void>();
    fake.sync.mockReturnValue(sync.promise);
    mount();
    await emitAuth(user("ada"));
    expect(auth.loading).toBe(true);
    await act(() => auth.signOut());
    await emitAuth(null);
    sync.resolve();
    await flush();
    expect(auth).toMatchObject({ user: null, userData: null, loading: false, error: null });
    expect(fake.getUserData).not.toHaveBeenCalled();
  });

  it.each([
    ["unavailable", UNAVAILABLE_TEXT],
    ["permission-denied", PERMISSION_DENIED_TEXT],
    ["internal", "boom"],
  ])("words a %s failure of the synchronisation", async (code, text) => {
    fake.sync.mockRejectedValue(Object.assign(new Error("boom"), { code }));
    mount();
    await emitAuth(user("ada"));
    expect(auth.error?.message).toBe(text);
    expect(auth.userData).toBeNull();
    expect(auth.loading).toBe(false);
  });

  it("clears a synchronisation error once a snapshot delivers the document again", async () => {
    fake.sync.mockRejectedValue(Object.assign(new Error("offline"), { code: "unavailable" }));
    mount();
    await emitAuth(user("ada"));
    expect(auth.error).not.toBeNull();
    await act(async () => fake.documentListeners.get("ada")?.(null));
    expect(auth.error).not.toBeNull();
    await act(async () => fake.documentListeners.get("ada")?.(documentOf("ada", "Ada King")));
    expect(auth.error).toBeNull();
    expect(auth.userData?.displayName).toBe("Ada King");
  });

  it("ignores a snapshot for a user who is no longer signed in", async () => {
    mount();
    await emitAuth(user("ada"));
    const listener = fake.documentListeners.get("ada");
    fake.current = { uid: "bob" };
    await act(async () => listener?.(documentOf("ada", "Stale")));
    expect(auth.userData?.displayName).toBe("Ada Lovelace");
  });

  it("reports a failed sign-in, clears loading and rethrows", async () => {
    mount();
    await emitAuth(null);
    fake.signInWithGoogle.mockRejectedValue("Sign-in timed out");
    let thrown: unknown;
    await act(() => auth.signIn().catch((failure: unknown) => void (thrown = failure)));
    expect((thrown as Error).message).toBe("Sign-in timed out");
    expect(auth).toMatchObject({ loading: false });
    expect(auth.error?.message).toBe("Sign-in timed out");
  });

  it("keeps the menu reachable when sign-out fails", async () => {
    mount();
    await emitAuth(user("ada"));
    fake.signOut.mockRejectedValue(new Error("offline"));
    await act(() => auth.signOut().catch(() => {}));
    expect(auth.user?.uid).toBe("ada");
    expect(auth.error?.message).toBe("offline");
  });

  it("hands down who the SDK has signed in at the moment of asking, ahead of what it rendered", async () => {
    mount();
    await emitAuth(user("ada"));
    const signedIn = auth.signedInUid;
    fake.current = null;
    expect(signedIn()).toBeNull();
    expect(auth.user?.uid).toBe("ada");
    await emitAuth(user("bob"));
    expect(signedIn()).toBe("bob");
    expect(auth.signedInUid).toBe(signedIn);
  });

  it("refuses to be used outside its provider", () => {
    silenceRenderErrors();
    expect(() => render(<Probe />)).toThrow("useAuth must be used within an AuthProvider");
  });
});

describe("token hand-over", () => {
  let host: FakeHost;
  let bridge: DesktopAPI;
  beforeEach(() => {
    ({ host, bridge } = fakeBridge());
    host.handlers.auth_set_token = () => null;
  });
  const sentTokens = () => host.calls.filter((call) => call.cmd === "auth_set_token").map((call) => call.args.token);
  const emitToken = (next: User | null) =>
    act(async () => {
      for (const listener of fake.tokenListeners) listener(next);
    });

  it("sends every token change, and null on sign-out", async () => {
    mount(bridge);
    await emitToken(user("ada", "first"));
    await waitFor(() => expect(sentTokens()).toEqual(["first"]));
    await emitToken(user("ada", "refreshed"));
    await emitToken(null);
    await waitFor(() => expect(sentTokens()).toEqual(["first", "refreshed", null]));
  });

  it("drops a token read that a newer change overtook", async () => {
    const slow = deferred<string>();
    const late = { uid: "ada", getIdToken: () => slow.promise } as unknown as User;
    mount(bridge);
    await emitToken(late);
    await emitToken(null);
    await waitFor(() => expect(sentTokens()).toEqual([null]));
    await act(async () => slow.resolve("stale"));
    await emitToken(user("ada", "newest"));
    await waitFor(() => expect(sentTokens()).toEqual([null, "newest"]));
  });
});
