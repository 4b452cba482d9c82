// The meeting toolbar at the bottom of the overlay.
export interface InputSectionProps {
  chatInput: string;
  setChatInput: (text: string) => void;
  chatLoading: boolean;
  onChatSend: (text?: string) => void | Promise<void>;
  isContentVisible: boolean;
  onToggleContent: () => void;
}

export function InputSection(_props: InputSectionProps) {
  return <section className="meeting-toolbar" aria-label="Meeting controls" />;
}
InputSection.displayName = "InputSection";
