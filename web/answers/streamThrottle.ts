export const STREAM_INTERVAL_MS = 80;

export interface StreamThrottle {
  append(piece: string): void;
  finalize(): string;
}

// Collects streamed pieces and hands the whole text on at most once per interval; finalize always delivers.
export function createStreamThrottle(onText: (text: string) => void): StreamThrottle {
  let text = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  let lastFlush = 0;

  const flush = () => {
    timer = null;
    lastFlush = Date.now();
    onText(text);
  };

  return {
    append(piece) {
      if (!piece) return;
      text += piece;
      if (timer === null) timer = setTimeout(flush, Math.max(0, STREAM_INTERVAL_MS - (Date.now() - lastFlush)));
    },
    finalize() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      onText(text);
      return text;
    },
  };
}
