import type { User } from "firebase/auth";
import { isDesktopShell } from "../host/detect";
import { errorText } from "../ui/errorText";
import { rewriteLocalStorage } from "../ui/storageFiles";
import { documentBounds, paths, type Unread, type UserDocument } from "./callables.generated";
import { cloudAuth, currentAuthUser, firestore, retryWhenUnavailable, type CloudFirestore } from "./firebase";
import { clampText } from "../../shared/text";

export type { User } from "firebase/auth";

// users/<uid> with its two timestamps turned into dates.
export interface UserData {
  uid: string;
  email: string | null;
  displayName: string;
  photoURL: string;
  activeSessionId: string | null;
  createdAt: Date;
  updatedAt: Date;
}

export type Unsubscribe = () => void;

export interface SignOutOptions {
  // The caller has localStorage's files written anew once it is done, the sign-in left out.
  storageFilesRewrittenLater?: boolean;
}

export const CACHE_TTL = 60_000;

export const DESKTOP_SIGN_IN_NOT_CONFIGURED =
  "Google Sign-In isn't set up for the desktop app yet. Create a Google Cloud OAuth 'Desktop app' client and add GOOGLE_DESKTOP_OAUTH_CLIENT_ID/_SECRET to .env, then restart the app. See .env.example for details.";

export const REDIRECT_INITIATED = "Redirect initiated";

export function toDate(value: unknown, now: () => Date = () => new Date()): Date {
  if (value !== null && typeof value === "object" && typeof (value as { toDate?: unknown }).toDate === "function") {
    const converted = (value as { toDate: () => unknown }).toDate();
    if (converted instanceof Date && !Number.isNaN(converted.getTime())) return converted;
    return now();
  }
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? now() : value;
  if (typeof value === "string" || typeof value === "number") {
    const parsed = new Date(value);
    if (!Number.isNaN(parsed.getTime())) return parsed;
  }
  return now();
}

const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

export function normaliseUserData(uid: string, data: Unread<UserDocument>): UserData {
  return {
    uid: textOr(data.uid, uid),
    email: typeof data.email === "string" ? data.email : null,
    displayName: textOr(data.displayName, "User"),
    photoURL: textOr(data.photoURL, ""),
    activeSessionId: typeof data.activeSessionId === "string" && data.activeSessionId ? data.activeSessionId : null,
    createdAt: toDate(data.createdAt),
    updatedAt: toDate(data.updatedAt),
  };
}

// The account's texts within the rules' bounds: a name is cut, an address too long to be whole
// is left out rather than stored broken.
const bounds = documentBounds.UserDocument;
const boundedEmail = (email: string | null) => (email !== null && email.length <= bounds.email ? email : null);
const boundedName = (name: string) => clampText(name, bounds.displayName);
const boundedPhoto = (url: string) => (url.length <= bounds.photoURL ? url : "");

function initialUserDocument({ sdk }: CloudFirestore, user: User): UserDocument {
  return {
    uid: user.uid,
    email: boundedEmail(user.email ?? null),
    displayName: boundedName(user.displayName || "User"),
    photoURL: boundedPhoto(user.photoURL || ""),
    activeSessionId: null,
    createdAt: sdk.serverTimestamp(),
    updatedAt: sdk.serverTimestamp(),
  };
}

const userRef = ({ sdk, db }: CloudFirestore, uid: string) => sdk.doc(db, paths.user(uid));

function isNotConfigured(failure: unknown): boolean {
  if (failure === "not_configured") return true;
  return failure instanceof Error && failure.message === "not_configured";
}

// The native side's error texts arrive as plain strings; callers get errors.
function nativeFailure(failure: unknown): unknown {
  return typeof failure === "string" ? new Error(failure) : failure;
}

// Subscribes once the SDK module has loaded; unsubscribing before that cancels the subscription.
// A module that cannot load leaves nothing subscribed; its failure goes to the console.
function subscribeOnceLoaded<T>(load: () => Promise<T>, subscribe: (loaded: T) => Unsubscribe): Unsubscribe {
  let unsubscribe: Unsubscribe | null = null;
  let cancelled = false;
  load().then(
    (loaded) => {
      if (!cancelled) unsubscribe = subscribe(loaded);
    },
    (failure: unknown) => console.error("The cloud module did not load:", failure),
  );
  return () => {
    cancelled = true;
    unsubscribe?.();
  };
}

export interface CachedUserData {
  data: UserData;
  timestamp: number;
}

function cacheUserData(uid: string, stored: Unread<UserDocument>): UserData {
  const data = normaliseUserData(uid, stored);
  authService.userDataCache.set(uid, { data, timestamp: Date.now() });
  return data;
}

export const authService = {
  userDataCache: new Map<string, CachedUserData>(),
  CACHE_TTL,

  currentUser(): User | null {
    return currentAuthUser();
  },

  async signInWithGoogle(): Promise<User> {
    if (isDesktopShell()) {
      try {
        return await authService.signInWithGoogleSystemBrowser();
      } catch (failure) {
        if (isNotConfigured(failure)) throw new Error(DESKTOP_SIGN_IN_NOT_CONFIGURED);
        throw nativeFailure(failure);
      }
    }
    const { sdk, auth } = await cloudAuth();
    const provider = new sdk.GoogleAuthProvider();
    provider.setCustomParameters({ prompt: "select_account", access_type: "offline" });
    await sdk.signInWithRedirect(auth, provider, sdk.browserPopupRedirectResolver);
    throw new Error(REDIRECT_INITIATED);
  },

  async signInWithGoogleSystemBrowser(): Promise<User> {
    const { invoke } = await import("../host/core");
    const result = await invoke("google_oauth_sign_in");
    if (typeof result?.idToken !== "string" || !result.idToken) throw new Error("No id_token in Google's token response");
    const { sdk, auth } = await cloudAuth();
    const signedIn = await sdk.signInWithCredential(auth, sdk.GoogleAuthProvider.credential(result.idToken));
    return signedIn.user;
  },

  async syncUserDocument(user: User): Promise<void> {
    const store = await firestore();
    await store.sdk.runTransaction(store.db, async (transaction) => {
      const ref = userRef(store, user.uid);
      const snapshot = await transaction.get(ref);
      if (!snapshot.exists()) {
        transaction.set(ref, initialUserDocument(store, user));
        return;
      }
      const stored: Unread<UserDocument> = snapshot.data();
      const changes: Pick<UserDocument, "updatedAt" | "photoURL" | "displayName"> = { updatedAt: store.sdk.serverTimestamp() };
      const photoURL = boundedPhoto(user.photoURL || "");
      const displayName = boundedName(user.displayName || "");
      if (photoURL && photoURL !== stored.photoURL) changes.photoURL = photoURL;
      if (displayName && displayName !== stored.displayName) changes.displayName = displayName;
      transaction.update(ref, changes);
    });
  },

  async getUserData(uid: string): Promise<UserData | null> {
    const cached = authService.userDataCache.get(uid);
    if (cached && Date.now() - cached.timestamp < CACHE_TTL) return cached.data;
    const store = await firestore();
    const snapshot = await retryWhenUnavailable(() => store.sdk.getDoc(userRef(store, uid)));
    if (snapshot.exists()) return cacheUserData(uid, snapshot.data());
    const user = currentAuthUser();
    if (!user) return null;
    // A live listener of this document answers getDoc with what it last heard, which can predate
    // the commit that just created it (the sign-in's own sync): the transaction reads the server,
    // so an existing document is neither overwritten nor refused as a new one.
    const existing = await retryWhenUnavailable(() =>
      store.sdk.runTransaction(store.db, async (transaction) => {
        const current = await transaction.get(userRef(store, user.uid));
        if (current.exists()) return current.data();
        transaction.set(userRef(store, user.uid), initialUserDocument(store, user));
        return null;
      }),
    );
    if (existing) return cacheUserData(user.uid, existing);
    const created = await store.sdk.runTransaction(store.db, (transaction) => transaction.get(userRef(store, user.uid)));
    return created.exists() ? normaliseUserData(user.uid, created.data()) : null;
  },

  clearCache(uid?: string): void {
    if (uid === undefined) authService.userDataCache.clear();
    else authService.userDataCache.delete(uid);
  },

  // Signed out, the sign-in's tokens must leave localStorage's files too, where WebKit would keep
  // them until the next start; a caller that has the files written anew itself afterwards says
  // so. The sign-out stands when that fails; the log says so.
  async signOut(options: SignOutOptions = {}): Promise<void> {
    const { sdk, auth } = await cloudAuth();
    await sdk.signOut(auth);
    if (options.storageFilesRewrittenLater) return;
    // The log module is loaded on demand, as the crash record's is.
    await rewriteLocalStorage().catch(async (failure: unknown) => {
      const text = `[account] The sign-in's storage files could not be cleared: ${errorText(failure, "unknown failure")}`;
      await import("../host/log").then(({ log, LogLevel }) => log(LogLevel.warn, text)).catch(() => {});
    });
  },

  onAuthStateChange(callback: (user: User | null) => void): Unsubscribe {
    return subscribeOnceLoaded(cloudAuth, ({ sdk, auth }) => sdk.onAuthStateChanged(auth, callback));
  },

  onIdTokenChange(callback: (user: User | null) => void): Unsubscribe {
    return subscribeOnceLoaded(cloudAuth, ({ sdk, auth }) => sdk.onIdTokenChanged(auth, callback));
  },

  // The live user document; delivers null while it does not exist. Listener errors are dropped.
  watchUserDocument(uid: string, callback: (data: UserData | null) => void): Unsubscribe {
    return subscribeOnceLoaded(firestore, (store) =>
      store.sdk.onSnapshot(
        userRef(store, uid),
        (snapshot) => callback(snapshot.exists() ? normaliseUserData(uid, snapshot.data()) : null),
        () => {},
      ),
    );
  },
};

export type AuthService = typeof authService;
