// Dialogs, menus and pop-ups ("overlays") render as portals at the end of the document's body,
// each marked with the attribute "data-overlay": no transformed ancestor (a page's fade-in) moves
// them, and since each one is appended as it opens, the last marked element is the topmost. The
// page's Escape key goes to that one; only with none open does it do the page's own Escape.
import { useEffect, useRef, type RefObject } from "react";

/** The event that the page's Escape key sends to the topmost overlay. */
export const OVERLAY_ESCAPE = "orvik-overlay-escape";

export function topmostOverlay(root: Document): HTMLElement | null {
  const open = root.querySelectorAll<HTMLElement>("[data-overlay]");
  return open.length ? open[open.length - 1] : null;
}

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

export function focusableIn(element: HTMLElement): HTMLElement[] {
  return Array.from(element.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Whether `other` is an overlay opened above `overlay`. */
function isAbove(overlay: HTMLElement, target: EventTarget | null): boolean {
  const other = target instanceof Element ? target.closest("[data-overlay]") : null;
  return (
    other !== null &&
    other !== overlay &&
    (overlay.compareDocumentPosition(other) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0
  );
}

/** Tab and Shift+Tab wrap around inside `overlay`. */
function wrapTab(overlay: HTMLElement, event: KeyboardEvent) {
  if (event.key !== "Tab") return;
  const items = focusableIn(overlay);
  const active = document.activeElement;
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const [first, last] = [items[0], items[items.length - 1]];
  if (event.shiftKey && (active === first || !items.includes(active as HTMLElement))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !items.includes(active as HTMLElement))) {
    event.preventDefault();
    first.focus();
  }
}

interface OverlayOptions {
  /** What Escape does when this overlay is the topmost (nothing when absent). */
  onEscape?: () => void;
  /** Keeps Tab and focus inside (a modal dialog). */
  trapFocus?: boolean;
  /**
   * The element that takes focus at opening; else one marked "data-autofocus", else the first
   * focusable one, else the overlay itself.
   */
  initialFocus?: RefObject<HTMLElement | null>;
}

/**
 * The keyboard side of an open overlay whose root element `ref` holds: focus moves in when it
 * opens and returns to the element that had it when it closes; Escape, when this is the topmost
 * overlay, calls `onEscape`; with `trapFocus`, Tab cycles inside and focus that wanders out (to
 * anything but an overlay opened above) is brought back.
 */
export function useOverlay(ref: RefObject<HTMLElement | null>, options: OverlayOptions = {}) {
  const latest = useRef(options);
  latest.current = options;
  const trapFocus = options.trapFocus ?? false;

  useEffect(() => {
    const overlay = ref.current;
    if (!overlay) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const start =
      latest.current.initialFocus?.current ??
      overlay.querySelector<HTMLElement>("[data-autofocus]") ??
      focusableIn(overlay)[0] ??
      overlay;
    start.focus();

    const escape = () => latest.current.onEscape?.();
    // On the document, so that a Tab pressed while focus fell to the body stays inside too.
    const onKey = (event: KeyboardEvent) => {
      if (topmostOverlay(document) === overlay) wrapTab(overlay, event);
    };
    const onFocusIn = (event: FocusEvent) => {
      if (overlay.contains(event.target as Node) || isAbove(overlay, event.target)) return;
      (focusableIn(overlay)[0] ?? overlay).focus();
    };
    overlay.addEventListener(OVERLAY_ESCAPE, escape);
    if (trapFocus) {
      document.addEventListener("keydown", onKey, true);
      document.addEventListener("focusin", onFocusIn);
    }
    return () => {
      overlay.removeEventListener(OVERLAY_ESCAPE, escape);
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      // Focus goes back unless the user has put it somewhere else meanwhile.
      const active = document.activeElement;
      const lost = active === null || active === document.body || overlay.contains(active);
      if (lost && opener?.isConnected) opener.focus();
    };
  }, [ref, trapFocus]);
}
