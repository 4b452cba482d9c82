// Test support: renders components under account and session values of the test's choosing.
// A test that uses it mocks ../account/authService and ../account/sessionService first, so that
// no Firebase handle is made.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { vi } from "vitest";
import { AuthContext, type AuthContextValue, type User, type UserData } from "../account/AuthContext";
import { SessionContext, type SessionContextValue, type SessionRecord } from "../account/SessionContext";
import { BridgeProvider } from "../host/BridgeContext";
import type { DesktopAPI } from "../host/desktopAPI";
import { ToastContextProvider } from "../ui/toast";

export function userData(overrides: Partial<UserData> = {}): UserData {
  return {
    uid: "ada",
    email: "ada@example.com",
    displayName: "Ada Lovelace",
    photoURL: "",
    activeSessionId: null,
    createdAt: new Date(0),
    updatedAt: new Date(0),
    ...overrides,
  };
}

export function sessionRecord(overrides: Partial<SessionRecord> = {}): SessionRecord {
  const startedAt = new Date("2026-03-01T09:00:00Z");
  return {
    id: "s1",
    userId: "ada",
    isActive: true,
    startedAt,
    endedAt: null,
    pausedAt: null,
    createdAt: startedAt,
    updatedAt: startedAt,
    durationSeconds: 0,
    status: "active",
    ...overrides,
  };
}

export function authValue(overrides: Partial<AuthContextValue> = {}): AuthContextValue {
  const data = "userData" in overrides ? overrides.userData : userData();
  return {
    user: data ? ({ uid: data.uid, photoURL: null, email: data.email, displayName: data.displayName } as User) : null,
    signedInUid: () => data?.uid ?? null,
    userData: data ?? null,
    loading: false,
    error: null,
    signIn: vi.fn(async () => {}),
    signOut: vi.fn(async () => {}),
    refreshUserData: vi.fn(async () => {}),
    ...overrides,
  };
}

export function sessionValue(overrides: Partial<SessionContextValue> = {}): SessionContextValue {
  return {
    currentSession: null,
    lastEndedSession: null,
    loading: false,
    error: null,
    startSession: vi.fn(async () => sessionRecord()),
    endSession: vi.fn(async () => {}),
    stopSession: vi.fn(async () => {}),
    ...overrides,
  };
}

// `bridge` is what the components get as the bridge; none, as in a plain browser, unless given.
export function Providers({
  auth,
  session,
  bridge,
  children,
}: {
  auth: AuthContextValue;
  session: SessionContextValue;
  bridge?: DesktopAPI;
  children?: ReactNode;
}) {
  return (
    <BridgeProvider bridge={bridge}>
      <AuthContext.Provider value={auth}>
        <SessionContext.Provider value={session}>
          <ToastContextProvider>{children}</ToastContextProvider>
        </SessionContext.Provider>
      </AuthContext.Provider>
    </BridgeProvider>
  );
}

export function renderWithAccount(
  ui: ReactNode,
  {
    auth = authValue(),
    session = sessionValue(),
    bridge,
  }: { auth?: AuthContextValue; session?: SessionContextValue; bridge?: DesktopAPI } = {},
) {
  const view = render(
    <Providers auth={auth} session={session} bridge={bridge}>
      {ui}
    </Providers>,
  );
  return {
    ...view,
    auth,
    session,
    update(next: { auth?: AuthContextValue; session?: SessionContextValue }) {
      view.rerender(
        <Providers auth={next.auth ?? auth} session={next.session ?? session} bridge={bridge}>
          {ui}
        </Providers>,
      );
    },
  };
}

// Render options that give the tree `bridge` as its bridge, also through rerender.
export function withBridge(bridge: DesktopAPI | undefined) {
  return { wrapper: ({ children }: { children?: ReactNode }) => <BridgeProvider bridge={bridge}>{children}</BridgeProvider> };
}

// Renders `ui` with `bridge` as its bridge (none: as in a plain browser).
export function renderWithBridge(bridge: DesktopAPI | undefined, ui: ReactNode) {
  return render(ui, withBridge(bridge));
}

export const toastTitles = () => Array.from(document.querySelectorAll(".toast .toast-title"), (title) => title.textContent);

export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (failure: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

// Polls read inside act until it gives a value, for tests against real servers.
export async function eventually<T>(read: () => T | null | undefined | false, what: string, timeoutMs = 20_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = read();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
  }
}
