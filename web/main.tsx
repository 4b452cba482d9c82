import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { installDesktopAPI } from "./host/desktopAPI";
import { App } from "./shell/App";
import { markStartup } from "./shell/startupMarks";
import "./shell/theme.css";

markStartup("scripts");

installDesktopAPI();

function mount() {
  const root = document.getElementById("root");
  if (!root) throw new Error("The page has no element with the id root.");
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

// The bundle loads as an async module, so that the boot panel paints without waiting for it;
// arriving before the document is parsed, it mounts once it is.
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", mount, { once: true });
else mount();
