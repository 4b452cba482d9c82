// A page for the browser tests and benchmarks of the answer view: the live pipeline with a
// signed-in user and a running session, under whatever desktop host the test installs.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import Markdown from "react-markdown";
import remarkGfm from "remark-gfm";
import { BridgeProvider } from "../host/BridgeContext";
import { installDesktopAPI } from "../host/desktopAPI";
import { ToastContextProvider, useToast } from "../ui/toast";
import "../ui/theme.css";
import "../app/overlay.css";
import { AnswerView, liveAnswerViewProps, type AnswerViewProps } from "../answers/AnswerView";
import { ConversationProvider, type ConversationItem } from "../answers/ConversationContext";
import { useContentManagerWith, type ContentManager } from "../answers/contentManager";
import { markdownComponents } from "../answers/markdownComponents";
import { loadMarkdown } from "../answers/markdownLoader";

declare global {
  interface Window {
    __answers?: {
      send(question: string): Promise<void>;
      state(): Pick<ContentManager, "contentItems" | "currentContentIndex" | "streamingContentId" | "chatLoading">;
      renderWhole(text: string): string;
      timeRender(text: string, incremental: boolean): number;
      timeAnswer(text: string): number;
      timeView(props: AnswerViewProps): number;
      openHistory(): number;
    };
  }
}

const bridge = installDesktopAPI();
const { default: MarkdownContent } = await loadMarkdown();

const session = { id: "harness-session", isActive: true };
const preferences = { includeScreen: false, research: false, outputLanguage: "English" };
const segments = () => [];
let latest: ContentManager | null = null;

function Live() {
  const { showToast } = useToast();
  const manager = useContentManagerWith({ session, hasUserData: true, preferences, documents: [], segments, showToast });
  latest = manager;
  return (
    <div className="assistant-shell" style={{ height: "100vh" }}>
      <main className="assistant-content">
        <AnswerView {...liveAnswerViewProps(manager)} />
      </main>
    </div>
  );
}

const root = document.getElementById("root");
if (!root) throw new Error("The harness has no root element.");
const benchMode = new URLSearchParams(window.location.search).has("bench");
if (!benchMode)
  createRoot(root).render(
    <StrictMode>
      <BridgeProvider bridge={bridge}>
        <ToastContextProvider>
          <ConversationProvider>
            <Live />
          </ConversationProvider>
        </ToastContextProvider>
      </BridgeProvider>
    </StrictMode>,
  );

const scratch = document.createElement("div");
scratch.className = "markdown-content";
document.body.append(scratch);
const scratchRoot = createRoot(scratch);
const viewHost = document.createElement("div");
viewHost.className = "assistant-shell";
viewHost.style.height = "600px";
document.body.append(viewHost);
const viewRoot = createRoot(viewHost);

const timed = (work: () => void) => {
  const start = performance.now();
  work();
  return performance.now() - start;
};

window.__answers = {
  send: (question) => latest?.handleChatSend(question) ?? Promise.resolve(),
  state: () => {
    const { contentItems, currentContentIndex, streamingContentId, chatLoading } = latest ?? ({} as ContentManager);
    return { contentItems: contentItems.map((item: ConversationItem) => ({ ...item })), currentContentIndex, streamingContentId, chatLoading };
  },
  // The whole text in one pass with the same components, for comparison.
  renderWhole(text) {
    flushSync(() =>
      scratchRoot.render(
        <Markdown remarkPlugins={[remarkGfm]} components={markdownComponents}>
          {text}
        </Markdown>,
      ),
    );
    const html = scratch.innerHTML;
    flushSync(() => scratchRoot.render(null));
    return html;
  },
  timeRender: (text, incremental) =>
    timed(() =>
      flushSync(() =>
        scratchRoot.render(
          incremental ? (
            <MarkdownContent content={text} streaming />
          ) : (
            <Markdown remarkPlugins={[remarkGfm]} components={markdownComponents}>
              {text}
            </Markdown>
          ),
        ),
      ),
    ),
  // A finished answer rendered once, from an empty box.
  timeAnswer: (text) => {
    flushSync(() => scratchRoot.render(null));
    return timed(() => flushSync(() => scratchRoot.render(<MarkdownContent content={text} />)));
  },
  timeView: (props) => timed(() => flushSync(() => viewRoot.render(<AnswerView {...props} />))),
  openHistory: () =>
    timed(() =>
      flushSync(() => viewHost.querySelector<HTMLButtonElement>('button[aria-label="Toggle history"]')?.click()),
    ),
};
