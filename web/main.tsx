import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { startCloud } from "./account/firebase";
import { installDesktopAPI } from "./host/desktopAPI";
import { App } from "./app/App";
import { markStartup } from "./ui/startupMarks";
import "./ui/theme.css";

markStartup("scripts");

const bridge = installDesktopAPI();
startCloud();

const root = document.getElementById("root");
if (!root) throw new Error("The page has no element with the id root.");
createRoot(root).render(
  <StrictMode>
    <App bridge={bridge} />
  </StrictMode>,
);
