// The screenshots waiting for analysis: a mirror of the native queue kept through its events and
// our own removals, and the strip of thumbnails that shows it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useSession } from "../account/SessionContext";
import { useBridge } from "../host/BridgeContext";
import type { DesktopAPI } from "../host/desktopAPI";
import type { QaPair, ScreenshotTaken } from "../host/types";
import { errorText } from "../ui/errorText";
import { useToast } from "../ui/toast";
import { useDesktopEvent } from "../ui/useDesktopEvent";

const DEFAULT_MAX_SCREENSHOTS = 5;

// Outside the desktop shell every call fails with the caller's fallback text.
function withDesktop<T>(api: DesktopAPI | undefined, call: (api: DesktopAPI) => Promise<T>): Promise<T> {
  return api ? call(api) : Promise.reject(null);
}

function maxScreenshots(api: DesktopAPI | undefined): number {
  const max = api?.maxScreenshots;
  return typeof max === "number" && max > 0 ? max : DEFAULT_MAX_SCREENSHOTS;
}

export interface ScreenshotQueue {
  screenshotQueue: ScreenshotTaken[];
  isAnalyzing: boolean;
  handleTakeScreenshot(): Promise<void>;
  handleAnalyzeScreenshots(silent?: boolean): Promise<void>;
  handleRemoveScreenshot(path: string): Promise<void>;
  clearQueue(): Promise<void>;
}

export function useScreenshotQueue(getRecentContext: (n?: number) => QaPair[]): ScreenshotQueue {
  const { currentSession } = useSession();
  const { showToast } = useToast();
  const api = useBridge();
  const [screenshotQueue, setQueueState] = useState<ScreenshotTaken[]>([]);
  const [isAnalyzing, setAnalyzingState] = useState(false);
  // Event handlers read the newest values, whatever render they were made in.
  const latest = useRef({ queue: screenshotQueue, analyzing: isAnalyzing, session: currentSession, getRecentContext });
  latest.current.session = currentSession;
  latest.current.getRecentContext = getRecentContext;

  const setQueue = useCallback((change: (list: ScreenshotTaken[]) => ScreenshotTaken[]) => {
    latest.current.queue = change(latest.current.queue);
    setQueueState(latest.current.queue);
  }, []);
  const setAnalyzing = useCallback((analyzing: boolean) => {
    latest.current.analyzing = analyzing;
    setAnalyzingState(analyzing);
  }, []);

  useDesktopEvent(api?.onScreenshotTaken, (payload) => setQueue((list) => [...list, payload].slice(-maxScreenshots(api))));
  useDesktopEvent(api?.onSolutionSuccess, (payload) => {
    const consumed = payload?.consumed_paths;
    setQueue((list) => (Array.isArray(consumed) ? list.filter((entry) => !consumed.includes(entry.path)) : []));
    setAnalyzing(false);
  });
  useDesktopEvent(api?.onSolutionError, () => setAnalyzing(false));
  useDesktopEvent(api?.onProcessingNoScreenshots, () => {
    setAnalyzing(false);
    setQueue(() => []);
    showToast(
      "No screenshots to analyze",
      "The capture queue was already empty. Take a new screenshot and try again.",
    );
  });

  const handleAnalyzeScreenshots = useCallback(
    async (silent = false) => {
      const { queue, analyzing, session } = latest.current;
      if (queue.length === 0) {
        if (!silent) showToast("No screenshots to analyze", "Capture at least one screenshot, then try again.");
        return;
      }
      if (analyzing) {
        if (!silent) showToast("Already analyzing", "Wait for the current screenshot analysis to finish, then try again.");
        return;
      }
      if (!session) {
        showToast("No active session", "Start a session before analyzing screenshots.");
        return;
      }
      setAnalyzing(true);
      try {
        await withDesktop(api, (desktop) => desktop.processScreenshots(latest.current.getRecentContext(3), session.id));
      } catch (failure) {
        showToast("Analysis failed", errorText(failure, "We couldn't analyze your screenshots. Please try again."), "error");
        setAnalyzing(false);
      }
    },
    [api, setAnalyzing, showToast],
  );

  // The shortcut analyses a queued batch quietly; with nothing queued the toolbar sends instead.
  useDesktopEvent(api?.onAnalyzeScreenshots, () => {
    if (latest.current.queue.length > 0) void handleAnalyzeScreenshots(true);
  });

  const handleTakeScreenshot = useCallback(async () => {
    if (!latest.current.session) {
      showToast("No active session", "Start a session before capturing screenshots.");
      return;
    }
    try {
      await withDesktop(api, (desktop) => desktop.takeScreenshot());
    } catch (failure) {
      showToast("Screenshot failed", errorText(failure, "We couldn't capture the screenshot. Please try again."), "error");
    }
  }, [api, showToast]);

  const handleRemoveScreenshot = useCallback(
    async (path: string) => {
      try {
        await withDesktop(api, (desktop) => desktop.deleteScreenshot(path));
      } catch (failure) {
        showToast("Couldn't remove screenshot", errorText(failure, "The screenshot couldn't be removed. Please try again."), "error");
        return;
      }
      setQueue((list) => list.filter((entry) => entry.path !== path));
    },
    [api, setQueue, showToast],
  );

  const clearQueue = useCallback(async () => {
    setQueue(() => []);
    try {
      await withDesktop(api, (desktop) => desktop.clearScreenshots());
    } catch (failure) {
      showToast("Couldn't clear screenshots", errorText(failure, "The capture queue may not have been fully cleared."), "error");
    }
  }, [api, setQueue, showToast]);

  // The session's screenshots go with it, here and in the native queue: at its end, and when the
  // signed-in user leaves while it runs (the providers are then built anew for the next one), so
  // that no screen of one account reaches another's analysis.
  const sessionId = currentSession?.id ?? null;
  useEffect(() => {
    if (sessionId === null) return;
    return () => {
      setQueue(() => []);
      void withDesktop(api, (desktop) => desktop.clearScreenshots()).catch(() => {});
    };
  }, [api, sessionId, setQueue]);

  return { screenshotQueue, isAnalyzing, handleTakeScreenshot, handleAnalyzeScreenshots, handleRemoveScreenshot, clearQueue };
}

export interface ScreenshotStripProps {
  screenshots: ScreenshotTaken[];
  onRemoveScreenshot: (path: string) => void;
  onClearQueue: () => void;
}

export function ScreenshotStrip({ screenshots, onRemoveScreenshot, onClearQueue }: ScreenshotStripProps) {
  if (screenshots.length === 0) return null;
  const count = screenshots.length;
  return (
    <div className="screenshot-strip">
      <div className="screenshot-strip-header">
        <span>
          {count} screenshot{count === 1 ? "" : "s"} ready
        </span>
        <button type="button" onClick={onClearQueue}>
          Clear all
        </button>
      </div>
      <div className="screenshot-strip-row">
        {screenshots.map((entry, index) => (
          <figure key={entry.path} className="screenshot-thumbnail">
            <img src={entry.preview} alt={`Screenshot ${index + 1}`} height={80} />
            <button
              type="button"
              className="screenshot-remove"
              aria-label={`Remove screenshot ${index + 1}`}
              onClick={() => onRemoveScreenshot(entry.path)}
            >
              ×
            </button>
            <figcaption>{index + 1}</figcaption>
          </figure>
        ))}
      </div>
    </div>
  );
}
