import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAuth, type SignedInUid } from "../account/AuthContext";
import { DEFAULT_PREFERENCES, readDocuments, readPreferences, type ContextDocument, type Preferences } from "./readers";
import { keepUnreadable, withRecords } from "./recordStore";

export { DEFAULT_PREFERENCES, isDocumentEnabled, TEXT_SIZES, type ContextDocument, type Preferences } from "./readers";

export const SETTINGS_LOADING = "Settings are still loading.";
export const SETTINGS_NOT_SAVED = "Settings could not be saved. Please retry.";
export const SETTINGS_NOT_LOADED = "Local settings could not be loaded. Restart before listening.";
export const SETTINGS_OWNER_CHANGED = "Settings owner changed.";

export interface WorkspaceValue {
  preferences: Preferences;
  ready: boolean;
  error: string | null;
  documents: ContextDocument[];
  update: (partial: Partial<Preferences>) => Promise<void>;
  saveDocuments: (list: ContextDocument[]) => Promise<void>;
}

const WorkspaceContext = createContext<WorkspaceValue | null>(null);

export function preferencesKey(uid: string): string {
  return `${uid}/preferences`;
}

export function documentsKey(uid: string): string {
  return `${uid}/documents`;
}

export function workspaceChannelName(uid: string): string {
  return `tesvar-workspace-${uid}`;
}

interface Loaded {
  preferences: Preferences;
  documents: ContextDocument[];
}

async function loadWorkspace(uid: string): Promise<Loaded> {
  return withRecords("readonly", "Local read aborted.", async (records) => {
    const [preferences, documents] = await Promise.all([records.get(preferencesKey(uid)), records.get(documentsKey(uid))]);
    return { preferences: readPreferences(preferences).value, documents: readDocuments(documents, documentsKey(uid)).value };
  });
}

function requireOwner(uid: string, signedIn: SignedInUid): void {
  if (signedIn() !== uid) throw new Error(SETTINGS_OWNER_CHANGED);
}

// Applies one change to the stored record inside one transaction, so a change made meanwhile
// by the other window is kept.
function writePreferences(uid: string, change: Partial<Preferences>, signedIn: SignedInUid): Promise<Preferences> {
  const key = preferencesKey(uid);
  return withRecords("readwrite", "Local save aborted.", async (records) => {
    requireOwner(uid, signedIn);
    const raw = await records.get(key);
    const stored = readPreferences(raw);
    if (raw !== undefined && !stored.whole) keepUnreadable(records, key, raw);
    const next = readPreferences({ ...stored.value, ...change }).value;
    records.put(key, next);
    return next;
  });
}

function writeDocuments(uid: string, list: ContextDocument[], signedIn: SignedInUid): Promise<void> {
  const key = documentsKey(uid);
  return withRecords("readwrite", "Local save aborted.", async (records) => {
    requireOwner(uid, signedIn);
    const raw = await records.get(key);
    if (raw !== undefined && !readDocuments(raw, key).whole) keepUnreadable(records, key, raw);
    records.put(key, list);
  });
}

interface Change {
  partial: Partial<Preferences>;
}

export function WorkspaceProvider({ children }: { children?: ReactNode }) {
  const { user, signedInUid } = useAuth();
  const uid = user?.uid ?? null;
  const [preferences, setPreferences] = useState<Preferences>({ ...DEFAULT_PREFERENCES });
  const [documents, setDocuments] = useState<ContextDocument[]>([]);
  const [ready, setReady] = useState(false);
  const [error, setError] = useState<string | null>(null);

  // The last stored record seen (loaded or written) and the changes not yet written: what is
  // shown is always the one with the others applied over it.
  const stored = useRef<Preferences>({ ...DEFAULT_PREFERENCES });
  const unwritten = useRef<Change[]>([]);
  const readyRef = useRef(false);
  const chain = useRef<Promise<unknown>>(Promise.resolve());
  const channel = useRef<BroadcastChannel | null>(null);
  const writesDone = useRef(0);
  const generation = useRef(0);

  const show = useCallback(() => {
    const next = unwritten.current.reduce<Preferences>((shown, change) => ({ ...shown, ...change.partial }), stored.current);
    setPreferences(next);
  }, []);

  useEffect(() => {
    generation.current += 1;
    const current = generation.current;
    readyRef.current = false;
    setReady(false);
    if (!uid) return;
    let open = true;
    const load = async (): Promise<void> => {
      const writesBefore = writesDone.current;
      try {
        const loaded = await loadWorkspace(uid);
        if (!open || generation.current !== current) return;
        // A write finished meanwhile: this read may predate it.
        if (writesDone.current !== writesBefore) return load();
        stored.current = loaded.preferences;
        show();
        setDocuments(loaded.documents);
        readyRef.current = true;
        setReady(true);
        setError(null);
      } catch {
        if (open && generation.current === current) setError(SETTINGS_NOT_LOADED);
      }
    };
    const trigger = () => void load();
    let opened: BroadcastChannel | null = null;
    if (typeof BroadcastChannel !== "undefined") {
      opened = new BroadcastChannel(workspaceChannelName(uid));
      opened.onmessage = trigger;
    }
    channel.current = opened;
    window.addEventListener("focus", trigger);
    trigger();
    return () => {
      open = false;
      window.removeEventListener("focus", trigger);
      opened?.close();
      if (channel.current === opened) channel.current = null;
    };
  }, [uid, show]);

  const announce = useCallback(() => {
    try {
      channel.current?.postMessage("changed");
    } catch {
      // A closed channel: the other window reloads on focus.
    }
  }, []);

  const update = useCallback(
    (partial: Partial<Preferences>): Promise<void> => {
      if (!uid || !readyRef.current) return Promise.reject(new Error(SETTINGS_LOADING));
      const change: Change = { partial };
      unwritten.current = [...unwritten.current, change];
      show();
      const owner = generation.current;
      const write = chain.current.then(async () => {
        const drop = () => {
          unwritten.current = unwritten.current.filter((pending) => pending !== change);
        };
        try {
          const next = await writePreferences(uid, partial, signedInUid);
          writesDone.current += 1;
          drop();
          if (generation.current !== owner) return;
          stored.current = next;
          show();
          setError(null);
          announce();
        } catch (failure) {
          // The shown value stays until the next load.
          drop();
          if (generation.current === owner) setError(SETTINGS_NOT_SAVED);
          throw failure;
        }
      });
      chain.current = write.catch(() => {});
      return write;
    },
    [uid, signedInUid, show, announce],
  );

  const saveDocuments = useCallback(
    async (list: ContextDocument[]): Promise<void> => {
      if (!uid || !readyRef.current) throw new Error(SETTINGS_LOADING);
      const owner = generation.current;
      await writeDocuments(uid, list, signedInUid);
      writesDone.current += 1;
      if (generation.current !== owner) return;
      setDocuments(list);
      announce();
    },
    [uid, signedInUid, announce],
  );

  const value = useMemo<WorkspaceValue>(
    () => ({ preferences, ready, error, documents, update, saveDocuments }),
    [preferences, ready, error, documents, update, saveDocuments],
  );
  return <WorkspaceContext.Provider value={value}>{children}</WorkspaceContext.Provider>;
}

// The preferences where a provider is mounted, else null (views shown outside the provider stack).
export function useWorkspacePreferences(): Preferences | null {
  return useContext(WorkspaceContext)?.preferences ?? null;
}

export function useWorkspace(): WorkspaceValue {
  const value = useContext(WorkspaceContext);
  if (!value) throw new Error("WorkspaceProvider missing");
  return value;
}
