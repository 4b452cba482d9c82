import * as RadixToast from "@radix-ui/react-toast";
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { cn, Icon } from "./kit";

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

export function ToastContextProvider({ children }: { children?: ReactNode }) {
  const [toasts, setToasts] = useState<ToastRecord[]>([]);

  const showToast = useCallback<ShowToast>((title, description, variant = "neutral", action) => {
    setToasts((list) => [...list, makeToast(title, description, variant, action)]);
  }, []);

  const dismiss = useCallback((id: string) => {
    setToasts((list) => list.filter((toast) => toast.id !== id));
  }, []);

  const value = useMemo(() => ({ showToast }), [showToast]);

  return (
    <ToastContext.Provider value={value}>
      <RadixToast.Provider duration={TOAST_DURATION_MS} swipeDirection="right">
        {children}
        {toasts.map((toast) => (
          <RadixToast.Root
            key={toast.id}
            open={toast.open}
            onOpenChange={(open) => {
              if (!open) dismiss(toast.id);
            }}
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
        ))}
        <RadixToast.Viewport className="toast-viewport" />
      </RadixToast.Provider>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastContextValue {
  const value = useContext(ToastContext);
  if (!value) throw new Error("useToast must be used within a ToastContextProvider");
  return value;
}
