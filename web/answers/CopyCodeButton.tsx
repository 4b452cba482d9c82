import { useEffect, useRef, useState } from "react";
import { Icon } from "../ui/kit";

export const COPIED_MS = 2000;

export function CopyCodeButton({ code }: { code: string }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code);
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      setCopied(false);
    }, COPIED_MS);
  };

  return (
    <button
      type="button"
      className="copy-code-button"
      aria-label={copied ? "Code copied to clipboard" : "Copy code to clipboard"}
      onClick={() => void copy()}
    >
      <Icon name={copied ? "check" : "copy"} className={copied ? "copy-code-done" : ""} />
    </button>
  );
}
