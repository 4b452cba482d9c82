import { useState } from "react";
import { transcriptText } from "../account/meetingRecords";
import type { InputSectionSeamProps } from "../shell/seams";
import { InputSection } from "./InputSection";
import { useMeeting } from "./MeetingContext";

// The meeting's transcript as text, for the session's end.
export function useShellTranscript(): string {
  return transcriptText(useMeeting().segments);
}

// The toolbar at the root's seam. Until the answer pipeline hands the root its chat input and
// send, the input is kept here, nothing loads, and a send does nothing.
export function InputSectionSeam({ contentVisible, onToggleContent }: InputSectionSeamProps) {
  const [chatInput, setChatInput] = useState("");
  return (
    <InputSection
      chatInput={chatInput}
      setChatInput={setChatInput}
      chatLoading={false}
      onChatSend={() => {}}
      isContentVisible={contentVisible}
      onToggleContent={onToggleContent}
    />
  );
}
