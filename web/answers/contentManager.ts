import { useContext, useEffect, useLayoutEffect, useMemo, useSyncExternalStore } from "react";
import { ContentStoreContext, useConversation, type ConversationItem } from "./ConversationContext";
import type { PipelineInputs } from "./contentStore";

export { MAX_MESSAGE_LENGTH, PARTIAL_MARKER, type PipelineInputs } from "./contentStore";

export interface ContentManager {
  contentItems: ConversationItem[];
  currentContentIndex: number;
  showContent: boolean;
  currentContent: ConversationItem | null;
  chatInput: string;
  setChatInput(text: string): void;
  chatLoading: boolean;
  isProcessing: boolean;
  streamingAnswer: string;
  streamingContentId: string | null;
  handleChatSend(text?: string): Promise<void>;
  handlePrevious(): void;
  handleNext(): void;
  handleJumpTo(index: number): void;
  handleQuickAction(itemId: string, instruction: string): Promise<void>;
  // Cancels the running Assist answer; rejects with the native side's error text.
  stopAnswer(): Promise<void>;
  // The items of an ended session as they stood at its end; null for a session it did not see end.
  itemsAtEnd(sessionId: string): ConversationItem[] | null;
}

export function useContentManagerWith(inputs: PipelineInputs): ContentManager {
  const { contentItems } = useConversation();
  const store = useContext(ContentStoreContext);
  if (!store) throw new Error("useConversation must be used within ConversationProvider");
  useLayoutEffect(() => store.setInputs(inputs));
  useEffect(() => store.attach(), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);

  const { currentContentIndex, streams } = state;
  const currentContent = (currentContentIndex >= 0 ? contentItems[currentContentIndex] : undefined) ?? null;
  const streamingContentId = currentContent && streams.has(currentContent.id) ? currentContent.id : null;
  const streamingAnswer = (currentContent && streams.get(currentContent.id)) || "";

  return useMemo(
    () => ({
      contentItems,
      currentContentIndex,
      showContent: state.showContent,
      currentContent,
      chatInput: state.chatInput,
      setChatInput: store.setChatInput,
      chatLoading: state.chatLoading,
      isProcessing: state.isProcessing,
      streamingAnswer,
      streamingContentId,
      handleChatSend: store.handleChatSend,
      handlePrevious: store.handlePrevious,
      handleNext: store.handleNext,
      handleJumpTo: store.handleJumpTo,
      handleQuickAction: store.handleQuickAction,
      stopAnswer: store.stopAnswer,
      itemsAtEnd: store.itemsAtEnd,
    }),
    [contentItems, currentContentIndex, currentContent, state, store, streamingAnswer, streamingContentId],
  );
}
