import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { AppRoot } from "./AppRoot";
import { attachKeyboardListeners } from "./lib/keyboard";
import "./stores/useAuthStore";
import { applyStoredAccent } from "./stores/useThemeStore";

// The saved stores restore themselves as their modules load, before anything renders.
applyStoredAccent();
attachKeyboardListeners(document);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
