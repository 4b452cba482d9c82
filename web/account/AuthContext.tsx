import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useBridge } from "../host/BridgeContext";
import { asError, errorCode } from "../ui/errorText";
import { markStartup } from "../ui/startupMarks";
import { authService, type SignOutOptions, type User, type UserData } from "./authService";

export type { SignOutOptions, User, UserData } from "./authService";

// The uid signed in at the moment of asking, null when nobody is. A queued write asks when it
// runs, not when it was queued, so a sign-out or an account switch in between stops it.
export type SignedInUid = () => string | null;

export interface AuthContextValue {
  user: User | null;
  signedInUid: SignedInUid;
  userData: UserData | null;
  loading: boolean;
  error: Error | null;
  signIn(): Promise<void>;
  signOut(options?: SignOutOptions): Promise<void>;
  refreshUserData(): Promise<void>;
}

export const UNAVAILABLE_TEXT =
  "Unable to connect to the server. Please check your internet connection and try again.";
export const PERMISSION_DENIED_TEXT = "You do not have permission to access this data. Please contact support.";

// Exported so that tests of other components can provide a value of their own.
export const AuthContext = createContext<AuthContextValue | null>(null);

function syncFailure(failure: unknown): Error {
  const code = errorCode(failure);
  if (code === "unavailable") return new Error(UNAVAILABLE_TEXT);
  if (code === "permission-denied") return new Error(PERMISSION_DENIED_TEXT);
  return asError(failure);
}

// The SDK's user, which changes before the state change reaches this provider.
const signedInUid: SignedInUid = () => authService.currentUser()?.uid ?? null;
const isCurrentUser = (uid: string) => signedInUid() === uid;

export function AuthProvider({ children }: { children?: ReactNode }) {
  const [user, setUser] = useState<User | null>(null);
  const [userData, setUserData] = useState<UserData | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<Error | null>(null);
  // Results are applied only while no newer sign-in state (or token) change arrived.
  const generation = useRef(0);
  const tokenChange = useRef(0);
  const userRef = useRef<User | null>(null);
  const bridge = useBridge();

  useEffect(
    () =>
      authService.onAuthStateChange(async (next) => {
        markStartup("auth-restored");
        const mine = ++generation.current;
        const stale = () => generation.current !== mine || (next !== null && !isCurrentUser(next.uid));
        userRef.current = next;
        setUserData((kept) => (kept && next && kept.uid === next.uid ? kept : null));
        setUser(next);
        if (next) {
          setLoading(true);
          try {
            await authService.syncUserDocument(next);
            if (stale()) return;
            authService.clearCache(next.uid);
            const data = await authService.getUserData(next.uid);
            if (stale()) return;
            setUserData(data);
            setError(null);
            markStartup("user-synced");
          } catch (failure) {
            if (stale()) return;
            setError(syncFailure(failure));
            setUserData(null);
          }
        } else {
          setUserData(null);
          setError(null);
        }
        if (generation.current === mine) setLoading(false);
      }),
    [],
  );

  useEffect(
    () =>
      authService.onIdTokenChange(async (next) => {
        const mine = ++tokenChange.current;
        try {
          const token = next ? await next.getIdToken() : null;
          if (tokenChange.current !== mine) return;
          await bridge?.auth.setToken(token);
        } catch {
          // The next token change sends again.
        }
      }),
    [bridge],
  );

  const uid = user?.uid ?? null;
  useEffect(() => {
    if (!uid) return;
    return authService.watchUserDocument(uid, (data) => {
      if (!data || !isCurrentUser(uid)) return;
      setUserData(data);
      // A document that arrives again means the earlier sync failure is over.
      setError(null);
    });
  }, [uid]);

  const signIn = useCallback(async () => {
    setError(null);
    setLoading(true);
    try {
      await authService.signInWithGoogle();
    } catch (failure) {
      const reported = asError(failure);
      setError(reported);
      setLoading(false);
      throw reported;
    }
  }, []);

  const signOut = useCallback(async (options?: SignOutOptions) => {
    generation.current += 1;
    setError(null);
    try {
      await authService.signOut(options);
      userRef.current = null;
      setUser(null);
      setUserData(null);
    } catch (failure) {
      const reported = asError(failure);
      setError(reported);
      throw reported;
    }
  }, []);

  const refreshUserData = useCallback(async () => {
    const current = userRef.current;
    if (!current) return;
    const mine = generation.current;
    const stale = () => generation.current !== mine || !isCurrentUser(current.uid);
    setError(null);
    authService.clearCache(current.uid);
    try {
      const data = await authService.getUserData(current.uid);
      if (!stale()) setUserData(data);
    } catch (failure) {
      if (!stale()) setError(errorCode(failure) === "unavailable" ? new Error(UNAVAILABLE_TEXT) : asError(failure));
    }
  }, []);

  const value = useMemo<AuthContextValue>(
    () => ({ user, signedInUid, userData, loading, error, signIn, signOut, refreshUserData }),
    [user, userData, loading, error, signIn, signOut, refreshUserData],
  );
  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth must be used within an AuthProvider");
  return value;
}
