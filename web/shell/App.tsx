import { CrashBoundary } from "./CrashBoundary";
import { Logo } from "./kit";
import { ToastContextProvider } from "./toast";

// The overlay's frame until the account layer and the assistant view move in.
export function App() {
  return (
    <ToastContextProvider>
      <CrashBoundary>
        <div className="assistant-shell">
          <header className="shell-header">
            <Logo size={22} />
          </header>
        </div>
      </CrashBoundary>
    </ToastContextProvider>
  );
}
