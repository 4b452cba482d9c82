import { Component, type ErrorInfo, type ReactNode } from "react";
import { crashDetails, crashRecord, logCrash } from "../ui/crashLog";

interface CrashBoundaryProps {
  children?: ReactNode;
  fallback?: ReactNode;
  onError?: (error: unknown, info: ErrorInfo) => void;
}

interface CrashBoundaryState {
  hasError: boolean;
  error: unknown;
  componentStack: string | null;
}

export function reloadApp(): void {
  window.location.reload();
}

export class CrashBoundary extends Component<CrashBoundaryProps, CrashBoundaryState> {
  override state: CrashBoundaryState = { hasError: false, error: null, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<CrashBoundaryState> {
    return { hasError: true, error };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    this.props.onError?.(error, info);
    const componentStack = info.componentStack || null;
    this.setState({ componentStack });
    void logCrash(crashRecord(error, componentStack));
  }

  resetError = (): void => {
    this.setState({ hasError: false, error: null, componentStack: null });
  };

  override render(): ReactNode {
    if (!this.state.hasError) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    const { message } = crashDetails(this.state.error);
    const { componentStack } = this.state;
    return (
      <div className="crash-panel" role="alert">
        <div className="crash-column">
          <h1 className="crash-heading">Something went wrong</h1>
          <p className="crash-message">{message || "An unexpected error occurred"}</p>
          <p className="crash-note">The full stack has been written to the app log.</p>
          {componentStack && (
            <details className="crash-details">
              <summary>Component stack</summary>
              <pre className="crash-stack">{componentStack.trim()}</pre>
            </details>
          )}
          <div className="crash-actions">
            <button type="button" className="crash-reload" onClick={reloadApp}>
              Reload app
            </button>
            <button type="button" className="crash-retry" onClick={this.resetError}>
              Try again
            </button>
          </div>
        </div>
      </div>
    );
  }
}
