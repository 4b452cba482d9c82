import * as RadixToast from "@radix-ui/react-toast";
import { useEffect, useRef, useState } from "react";
import { cn, Icon } from "./kit";
import { TOAST_DURATION_MS, type ToastRecord } from "./toast";

// Each toast keeps its own time: it closes 5 s after it appeared unless the pointer rests on it.
// Radix's own timer is off (it would also stop every toast while the window lacks the focus,
// and never start one raised meanwhile).
function useToastTimer(onElapsed: () => void) {
  const elapsed = useRef(onElapsed);
  elapsed.current = onElapsed;
  // Made once: the functions only reach the refs above and their own state.
  const [control] = useState(() => {
    let remaining = TOAST_DURATION_MS;
    let startedAt = 0;
    let timer: ReturnType<typeof setTimeout> | null = null;
    return {
      pause() {
        if (timer === null) return;
        clearTimeout(timer);
        timer = null;
        remaining = Math.max(0, remaining - (Date.now() - startedAt));
      },
      resume() {
        if (timer !== null) return;
        startedAt = Date.now();
        timer = setTimeout(() => elapsed.current(), remaining);
      },
    };
  });
  useEffect(() => {
    control.resume();
    return control.pause;
  }, [control]);
  return control;
}

function Toast({ toast, onDismiss }: { toast: ToastRecord; onDismiss: (id: string) => void }) {
  const timer = useToastTimer(() => onDismiss(toast.id));
  return (
    <RadixToast.Root
      open={toast.open}
      onOpenChange={(open) => {
        if (!open) onDismiss(toast.id);
      }}
      onPointerEnter={timer.pause}
      onPointerLeave={timer.resume}
      className={cn("toast", `toast-${toast.variant}`)}
    >
      <RadixToast.Title className="toast-title">{toast.title}</RadixToast.Title>
      <RadixToast.Description className="toast-description">{toast.description}</RadixToast.Description>
      {toast.action && (
        <RadixToast.Action className="toast-action" altText={toast.action.label} onClick={toast.action.onClick}>
          {toast.action.label}
        </RadixToast.Action>
      )}
      <RadixToast.Close className="toast-close" aria-label="Close notification" title="Close">
        <Icon name="close" />
      </RadixToast.Close>
    </RadixToast.Root>
  );
}

// The toasts themselves and their viewport, drawn by Radix's toast.
export function ToastStack({ toasts, onDismiss }: { toasts: readonly ToastRecord[]; onDismiss: (id: string) => void }) {
  return (
    <RadixToast.Provider duration={Infinity} swipeDirection="right">
      {toasts.map((toast) => (
        <Toast key={toast.id} toast={toast} onDismiss={onDismiss} />
      ))}
      <RadixToast.Viewport className="toast-viewport" />
    </RadixToast.Provider>
  );
}
