import * as RadixToast from "@radix-ui/react-toast";
import { cn, Icon } from "./kit";
import { TOAST_DURATION_MS, type ToastRecord } from "./toast";

// The toasts themselves and their viewport, drawn by Radix's toast.
export function ToastStack({ toasts, onDismiss }: { toasts: readonly ToastRecord[]; onDismiss: (id: string) => void }) {
  return (
    <RadixToast.Provider duration={TOAST_DURATION_MS} swipeDirection="right">
      {toasts.map((toast) => (
        <RadixToast.Root
          key={toast.id}
          open={toast.open}
          onOpenChange={(open) => {
            if (!open) onDismiss(toast.id);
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
  );
}
