import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useContextMenuStore, type ContextMenuItem } from "../stores/useContextMenuStore";

/** Where the menu's top-left corner goes: left of or above the pointer when it would leave the window. */
export function placeMenu(
  x: number,
  y: number,
  width: number,
  height: number,
  viewport: { width: number; height: number },
) {
  return {
    left: x + width > viewport.width ? x - width : x,
    top: y + height > viewport.height ? y - height : y,
  };
}

export function ContextMenuLayer() {
  const { isOpen, x, y, items, close } = useContextMenuStore();
  const box = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    if (!isOpen || !box.current) return;
    const { width, height } = box.current.getBoundingClientRect();
    setPosition(placeMenu(x, y, width, height, { width: window.innerWidth, height: window.innerHeight }));
  }, [isOpen, x, y]);

  useEffect(() => {
    if (!isOpen) return;
    const onPress = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [isOpen, close]);

  if (!isOpen) return null;
  return (
    <div
      ref={box}
      role="menu"
      style={position}
      className="fixed z-[100] w-max min-w-[180px] origin-top-left animate-fade-in-scale rounded-xl bg-orvik-surface-2 py-1 shadow-2xl shadow-black/50"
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
      ? "text-red-400 hover:bg-red-500/10 hover:text-red-300"
      : "text-orvik-text-muted hover:bg-orvik-surface-3 hover:text-white";
  return (
    <button
      type="button"
      role="menuitem"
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
