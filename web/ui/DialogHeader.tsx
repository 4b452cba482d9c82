import type { ReactNode } from "react";
import { Icon } from "./kit";

export function DialogHeader({ id, title, subtitle, onClose }: { id: string; title: string; subtitle: ReactNode; onClose: () => void }) {
  return (
    <header className="dialog-header">
      <div>
        <h2 id={id} className="dialog-title">
          {title}
        </h2>
        <p className="dialog-subtitle">{subtitle}</p>
      </div>
      <button type="button" className="dialog-close" aria-label="Close" onClick={onClose}>
        <Icon name="close" />
      </button>
    </header>
  );
}
