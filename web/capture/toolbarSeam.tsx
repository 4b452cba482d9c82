import { transcriptText } from "../account/meetingRecords";
import { useContentManager } from "../answers/ConversationContext";
import type { InputSectionSeamProps } from "../shell/seams";
import { InputSection } from "./InputSection";
import { useMeeting } from "./MeetingContext";

// The meeting's transcript as text, for the session's end.
export function useShellTranscript(): string {
  return transcriptText(useMeeting().segments);
}

// The toolbar at the root's seam, its question input and sends those of the answer pipeline.
export function InputSectionSeam({ contentVisible, onToggleContent }: InputSectionSeamProps) {
  const { chatInput, setChatInput, chatLoading, handleChatSend } = useContentManager();
  return (
    <InputSection
      chatInput={chatInput}
      setChatInput={setChatInput}
      chatLoading={chatLoading}
      onChatSend={handleChatSend}
      isContentVisible={contentVisible}
      onToggleContent={onToggleContent}
    />
  );
}
