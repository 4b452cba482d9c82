import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";

export const TOAST_DURATION_MS = 5000;

export type ToastVariant = "neutral" | "success" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastRecord {
  id: string;
  title: string;
  description: string;
  variant: ToastVariant;
  action?: ToastAction;
  open: boolean;
}

export type ShowToast = (title: string, description: string, variant?: ToastVariant, action?: ToastAction) => void;

interface ToastContextValue {
  showToast: ShowToast;
}

const ToastContext = createContext<ToastContextValue | null>(null);

export function makeToast(title: string, description: string, variant: ToastVariant, action?: ToastAction): ToastRecord {
  return {
    // The random part keeps two toasts of the same millisecond apart.
    id: `toast-${Date.now()}-${Math.random()}`,
    title: title.trim() || "Notification",
    description: description.trim() || "Please try again.",
    variant,
    action,
    open: true,
  };
}

type ToastStackModule = typeof import("./toastStack");

let stackModule: ToastStackModule | null = null;
let stackLoad: Promise<ToastStackModule> | null = null;

// The toasts' code is nothing the first screen draws: it loads after the page's entry, and a toast
// raised before it arrived shows once it has. A load that failed is tried again with the next toast.
export function loadToastStack(): Promise<ToastStackModule> {
  stackLoad ??= import("./toastStack").then(
    (loaded) => (stackModule = loaded),
    (failure: unknown) => {
      stackLoad = null;
      throw failure;
    },
  );
  return stackLoad;
}

export function ToastContextProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);
  const [stack, setStack] = useState(() => stackModule);

  const showToast = useCallback<ShowToast>((title, description, variant = "neutral", action) => {
    setToasts((list) => [...list, makeToast(title, description, variant, action)]);
  }, []);

  const dismiss = useCallback((id: string) => {
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const waiting = toasts.length > 0;
  useEffect(() => {
    if (stack) return;
    let current = true;
    loadToastStack().then(
      (loaded) => {
        if (current) setStack(loaded);
      },
      (failure: unknown) => console.error("The toasts' module did not load:", failure),
    );
    return () => {
      current = false;
    };
  }, [stack, waiting]);

  const value = useMemo(() => ({ showToast }), [showToast]);

  return (
    <ToastContext.Provider value={value}>
      {children}
      {stack && <stack.ToastStack toasts={toasts} onDismiss={dismiss} />}
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error("useToast must be used within a ToastContextProvider");
  return value;
}
