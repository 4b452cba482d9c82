import type { ButtonHTMLAttributes, ReactNode } from "react";
import { Icon, type IconName } from "./icons";

export { Icon, SvgIcon, type IconName } from "./icons";

export function cn(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter(Boolean).join(" ");
}

type ButtonVariant = "primary" | "secondary" | "ghost" | "danger";

interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  busy?: boolean;
  icon?: IconName;
}

export function Button({
  variant = "secondary",
  busy = false,
  icon,
  children,
  className = "",
  type = "button",
  disabled,
  ...rest
}: ButtonProps) {
  const shownIcon: IconName | undefined = busy ? "loading" : icon;
  return (
    <button
      {...rest}
      type={type}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      className={cn("kit-button", `kit-button-${variant}`, className)}
    >
      {shownIcon && <Icon name={shownIcon} className={busy ? "kit-spin" : ""} />}
      {children}
    </button>
  );
}

interface PanelProps {
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
}

export function Panel({ title, description, children, footer, className = "" }: PanelProps) {
  return (
    <section className={cn("kit-panel", className)}>
      {(title || description) && (
        <header className="kit-panel-header">
          {title && <h2 className="kit-panel-title">{title}</h2>}
          {description && <p className="kit-panel-description">{description}</p>}
        </header>
      )}
      <div className="kit-panel-body">{children}</div>
      {footer && <footer className="kit-panel-footer">{footer}</footer>}
    </section>
  );
}

const BADGE_TONES = new Set(["success", "warning", "danger"]);

export function Badge({ children, tone = "neutral" }: { children?: ReactNode; tone?: string }) {
  return <span className={cn("kit-badge", `kit-badge-${BADGE_TONES.has(tone) ? tone : "neutral"}`)}>{children}</span>;
}

interface EmptyStateProps {
  icon?: IconName;
  title: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon = "calendar", title, children, action }: EmptyStateProps) {
  return (
    <div className="kit-empty">
      <div className="kit-empty-tile">
        <Icon name={icon} />
      </div>
      <h2 className="kit-empty-title">{title}</h2>
      {children && <p className="kit-empty-text">{children}</p>}
      {action}
    </div>
  );
}

export function Field({ label, help, children }: { label: ReactNode; help?: ReactNode; children?: ReactNode }) {
  return (
    <label className="kit-field">
      <span className="kit-field-label">{label}</span>
      {children}
      {help && <span className="kit-field-help">{help}</span>}
    </label>
  );
}

export const fieldInputClass = "kit-input";

// A device picker's options; the empty value leaves the choice to the system.
export function DeviceOptions<T extends { label: string }>({ devices, valueOf }: { devices: readonly T[]; valueOf: (device: T) => string }) {
  return (
    <>
      <option value="">System default</option>
      {devices.map((device) => (
        <option key={valueOf(device)} value={valueOf(device)}>
          {device.label}
        </option>
      ))}
    </>
  );
}

export function ListSkeleton() {
  return (
    <div className="kit-skeleton" role="status" aria-label="Loading meetings">
      {[0, 1, 2].map((row) => (
        <div key={row} className="kit-skeleton-row">
          <div className="kit-skeleton-tile" />
          <div className="kit-skeleton-bars">
            <div className="kit-skeleton-bar kit-skeleton-bar-long" />
            <div className="kit-skeleton-bar kit-skeleton-bar-short" />
          </div>
        </div>
      ))}
    </div>
  );
}

const PRODUCT_NAME = "Tesvar";

export function initials(name: string): string {
  const letters = name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0])
    .join("")
    .toUpperCase();
  return letters || PRODUCT_NAME.charAt(0);
}

export function InitialsBadge({ name }: { name: string }) {
  return <span className="kit-initials">{initials(name)}</span>;
}

interface LogoProps {
  size?: number;
  showWordmark?: boolean;
  className?: string;
}

export function Logo({ size = 24, showWordmark = true, className = "" }: LogoProps) {
  const mark = Math.round(size * 0.58 * 100) / 100;
  return (
    <span className={cn("kit-logo", className)}>
      <span className="kit-logo-mark" style={{ width: size, height: size }}>
        <svg width={mark} height={mark} viewBox="0 0 24 24" fill="none" aria-hidden="true">
          <path
            d="M5 6.5h14M12 6.5V19"
            stroke="#F6F5F0"
            strokeWidth={2.45}
            strokeLinecap="round"
            strokeLinejoin="round"
          />
        </svg>
      </span>
      {showWordmark && (
        <span className="kit-logo-word" style={{ fontSize: Math.round(size * 0.5) }}>
          tesvar.
        </span>
      )}
    </span>
  );
}
