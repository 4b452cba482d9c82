import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { useBridge } from "../host/BridgeContext";
import type { QaPair } from "../host/types";
import { ContentStore } from "./contentStore";
import type { ConversationItem } from "./item";

export type { AnswerStatus, ConversationItem, ConversationItemType, Suggestion } from "./item";

export interface ConversationValue {
  contentItems: ConversationItem[];
  addContentItem(item: ConversationItem): void;
  updateContentItem(id: string, changes: Partial<ConversationItem>): void;
  getRecentContext(n?: number): QaPair[];
  clearConversation(): void;
}

const ConversationContext = createContext<ConversationValue | null>(null);
export const ContentStoreContext = createContext<ContentStore | null>(null);

export function recentPairs(items: readonly ConversationItem[], n: number): QaPair[] {
  const usable = items.filter((item) => item.question !== "" && item.answer !== "" && item.status !== "failed");
  return usable.slice(Math.max(0, usable.length - n)).map(({ question, answer }) => ({ question, answer }));
}

export function ConversationProvider({ children }: { children?: ReactNode }) {
  const [contentItems, setContentItems] = useState<ConversationItem[]>([]);
  // Handlers read this copy, so an item added or changed in the same turn is already visible.
  const latest = useRef<ConversationItem[]>([]);

  const store = useRef<ContentStore | null>(null);
  const bridge = useBridge();

  const commit = useCallback((items: ConversationItem[]) => {
    latest.current = items;
    store.current?.itemsChanged(items.length);
    setContentItems(items);
  }, []);

  const addContentItem = useCallback((item: ConversationItem) => commit([...latest.current, item]), [commit]);

  const updateContentItem = useCallback(
    (id: string, changes: Partial<ConversationItem>) => {
      if (!latest.current.some((item) => item.id === id)) return;
      commit(latest.current.map((item) => (item.id === id ? { ...item, ...changes } : item)));
    },
    [commit],
  );

  const getRecentContext = useCallback((n = 5) => recentPairs(latest.current, n), []);
  const clearConversation = useCallback(() => commit([]), [commit]);

  store.current ??= new ContentStore({
    items: () => latest.current,
    add: addContentItem,
    update: updateContentItem,
    recent: getRecentContext,
    clear: clearConversation,
  }, bridge);

  const value = useMemo(
    () => ({ contentItems, addContentItem, updateContentItem, getRecentContext, clearConversation }),
    [contentItems, addContentItem, updateContentItem, getRecentContext, clearConversation],
  );
  return (
    <ConversationContext.Provider value={value}>
      <ContentStoreContext.Provider value={store.current}>{children}</ContentStoreContext.Provider>
    </ConversationContext.Provider>
  );
}

export function useConversation(): ConversationValue {
  const value = useContext(ConversationContext);
  if (!value) throw new Error("useConversation must be used within ConversationProvider");
  return value;
}

