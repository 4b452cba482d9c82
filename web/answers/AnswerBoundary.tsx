import { Component, type ErrorInfo, type ReactNode } from "react";
import { crashRecord, logCrash } from "../ui/crashLog";
import { PlainText } from "./PlainText";

// Texts whose rendering failed, newest last: shown as they are from then on, also after the
// card is mounted again (another item and back, or the crash panel's "Try again").
const FAILED_LIMIT = 32;
const failedTexts = new Set<string>();

function rememberFailure(text: string): void {
  failedTexts.delete(text);
  failedTexts.add(text);
  for (const oldest of failedTexts) {
    if (failedTexts.size <= FAILED_LIMIT) break;
    failedTexts.delete(oldest);
  }
}

interface Props {
  text: string;
  children: ReactNode;
}

interface State {
  text: string;
  failed: boolean;
}

// Around one answer's rendering: a failure costs that answer's formatting only, the card, the
// toolbar and the session stay. The record goes to the app log as the crash panel's would.
export class AnswerBoundary extends Component<Props, State> {
  override state: State = { text: this.props.text, failed: false };

  static getDerivedStateFromError(): Partial<State> {
    return { failed: true };
  }

  // A new text (the answer grew, or another item is shown) is rendered afresh.
  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    return props.text === state.text ? null : { text: props.text, failed: false };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    rememberFailure(this.props.text);
    void logCrash(crashRecord(error, info.componentStack || null));
  }

  override render(): ReactNode {
    const { text, children } = this.props;
    return this.state.failed || failedTexts.has(text) ? <PlainText text={text} /> : children;
  }
}
