import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./AppRoot";
import { attachKeyboardListeners } from "./lib/keyboard";
import "./stores/useAuthStore";
import { applyStoredAccent } from "./stores/useThemeStore";

// The saved stores restore themselves as their modules load, before anything renders.
applyStoredAccent();
attachKeyboardListeners(document);

// Rendered at once, inside this script, rather than in a later task: the splash mounts (and its
// timers start) in the same task that takes over the document's still copy of it.
const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
