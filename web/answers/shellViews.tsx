import type { ContentShown, LiveAnswersProps, ReplayProps, ShellItem } from "../shell/seams";
import { AnswerView, liveAnswerViewProps } from "./AnswerView";
import { useContentManager, type AnswerStatus, type ConversationItem } from "./ConversationContext";

const STATUSES: readonly string[] = ["complete", "partial", "failed"];

function fromShell(item: ShellItem): ConversationItem {
  const { status, ...rest } = item;
  return STATUSES.includes(status) ? { ...rest, status: status as AnswerStatus } : rest;
}

function toShell(item: ConversationItem): ShellItem {
  return { id: item.id, type: item.type, question: item.question, answer: item.answer, status: item.status ?? "", timestamp: item.timestamp };
}

// What the root reads of the conversation: which item is shown, and the items.
export function useAnswerContent(): ContentShown {
  const { showContent, currentContent, contentItems } = useContentManager();
  return { shownItemId: showContent && currentContent ? currentContent.id : null, items: contentItems.map(toShell) };
}

export function LiveAnswerView(_props: LiveAnswersProps) {
  const manager = useContentManager();
  return (
    <AnswerView {...liveAnswerViewProps(manager)} />
  );
}

export function ReplayAnswerView({ items, position, onPrevious, onNext, onJump }: ReplayProps) {
  const replayItems = items.map(fromShell);
  return (
    <AnswerView
      showContent
      currentContent={replayItems[position] ?? null}
      currentContentIndex={position}
      totalItems={replayItems.length}
      isProcessing={false}
      onPrevious={onPrevious}
      onNext={onNext}
      onJumpTo={onJump}
      contentItems={replayItems}
      isReplayMode
    />
  );
}
