import type { KeyboardEvent as ReactKeyboardEvent } from "react";
import { OVERLAY_ESCAPE, topmostOverlay } from "./overlay";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";

/** The web view's developer-tool and view-source shortcuts, which the page swallows. */
export function isDeveloperShortcut(event: KeyboardEvent): boolean {
  if (event.key === "F12") return true;
  const key = event.key.toLowerCase();
  if (event.ctrlKey && event.shiftKey && (key === "i" || key === "j" || key === "c")) return true;
  return event.ctrlKey && !event.shiftKey && key === "u";
}

function swallowDeveloperShortcuts(event: KeyboardEvent) {
  if (!isDeveloperShortcut(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

function handleShortcuts(event: KeyboardEvent) {
  if (event.key === "Escape") {
    // The topmost open dialog, menu or pop-up takes Escape first; the page's own Escape is for
    // when none is open.
    const overlay = topmostOverlay(document);
    if (overlay) {
      event.preventDefault();
      overlay.dispatchEvent(new Event(OVERLAY_ESCAPE));
      return;
    }
    const { currentPage, navigate } = useNavigationStore.getState();
    if (currentPage === "project-detail") navigate("library");
    return;
  }
  if (event.ctrlKey && event.key === "f") {
    event.preventDefault();
    document.querySelector<HTMLElement>("[data-search-input]")?.focus();
    return;
  }
  if (event.key === "F5") {
    event.preventDefault();
    void useProjectsStore.getState().fetchProjects();
  }
}

/** Attaches the page's two keyboard listeners; answers a function that detaches them. */
export function attachKeyboardListeners(target: Document = document): () => void {
  target.addEventListener("keydown", swallowDeveloperShortcuts);
  target.addEventListener("keydown", handleShortcuts);
  return () => {
    target.removeEventListener("keydown", swallowDeveloperShortcuts);
    target.removeEventListener("keydown", handleShortcuts);
  };
}

/**
 * A key handler for an element drawn as a link (a card, a row, the featured slide): Enter and Space
 * on the focused element itself open it as a click does; keys aimed at a control inside it are left
 * to that control.
 */
export function activateOnKey(open: () => void) {
  return (event: ReactKeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault(); // Space would scroll the content area
    open();
  };
}
