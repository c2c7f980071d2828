import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { useOverlay } from "../lib/overlay";
import { useContextMenuStore, type ContextMenuItem } from "../stores/useContextMenuStore";

/**
 * Where the menu's top-left corner goes: left of or above the pointer when it would leave the
 * window, and never beyond the window's edges.
 */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport: { width: number; height: number },
) {
  const fit = (at: number, size: number, room: number) =>
    Math.max(0, Math.min(at + size > room ? at - size : at, room - size));
  return { left: fit(x, width, viewport.width), top: fit(y, height, viewport.height) };
}

export function ContextMenuLayer() {
  const isOpen = useContextMenuStore((s) => s.isOpen);
  if (!isOpen) return null;
  return createPortal(<ContextMenu />, document.body);
}

/** The enabled entries' buttons, in order. */
const entriesOf = (menu: HTMLElement) =>
  Array.from(menu.querySelectorAll<HTMLButtonElement>("[role=menuitem]:not([disabled])"));

/** Arrow keys, Home and End move between the entries; Tab leaves (and closes) the menu. */
function moveFocus(event: KeyboardEvent<HTMLElement>, close: () => void) {
  const entries = entriesOf(event.currentTarget);
  const at = entries.indexOf(document.activeElement as HTMLButtonElement);
  const to = {
    ArrowDown: (at + 1) % entries.length,
    ArrowUp: (at - 1 + entries.length) % entries.length,
    Home: 0,
    End: entries.length - 1,
  }[event.key];
  if (event.key === "Tab") {
    event.preventDefault();
    close();
  } else if (to !== undefined && entries.length > 0) {
    event.preventDefault();
    entries[to].focus();
  }
}

function ContextMenu() {
  const { x, y, items, close } = useContextMenuStore();
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: x, top: y });
  useOverlay(box, { onEscape: close });

  // Its layout size: the opening animation's scale does not count.
  useLayoutEffect(() => {
    if (!box.current) return;
    const { offsetWidth, offsetHeight } = box.current;
    setPosition(
      placeMenu(x, y, offsetWidth, offsetHeight, { width: window.innerWidth, height: window.innerHeight }),
    );
  }, [x, y]);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [close]);

  return (
    <div
      ref={box}
      data-overlay=""
      role="menu"
      tabIndex={-1}
      style={position}
      onKeyDown={(event) => moveFocus(event, close)}
      className="fixed z-[100] w-max min-w-[180px] origin-top-left animate-fade-in-scale rounded-xl bg-orvik-surface-2 py-1 shadow-2xl shadow-black/50 outline-none"
    >
      {items.map((item, index) =>
        item.divider ? (
          <div key={index} role="separator" className="mx-3 my-1 h-px bg-white/5" />
        ) : (
          <MenuEntry key={index} item={item} onDone={close} />
        ),
      )}
    </div>
  );
}

function MenuEntry({ item, onDone }: { item: ContextMenuItem; onDone: () => void }) {
  const look = item.disabled
    ? "cursor-not-allowed text-orvik-text-muted opacity-40"
    : item.danger
      ? "text-red-400 hover:bg-red-500/10 hover:text-red-300 focus-visible:bg-red-500/10 focus-visible:text-red-300"
      : "text-orvik-text-muted hover:bg-orvik-surface-3 hover:text-white focus-visible:bg-orvik-surface-3 focus-visible:text-white";
  return (
    <button
      type="button"
      role="menuitem"
      tabIndex={-1}
      disabled={item.disabled}
      onClick={() => {
        item.onClick();
        onDone();
      }}
      className={`mx-1 block w-[calc(100%-8px)] rounded-lg px-3 py-2 text-left text-sm whitespace-nowrap transition-colors ${look}`}
    >
      {item.label}
    </button>
  );
}
