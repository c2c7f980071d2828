import { create } from "zustand";

export interface ContextMenuItem {
  label: string;
  onClick: () => void;
  /** A separator line; label and action are not used. */
  divider?: boolean;
  danger?: boolean;
  disabled?: boolean;
}

interface ContextMenuState {
  isOpen: boolean;
  x: number;
  y: number;
  items: ContextMenuItem[];
  open(x: number, y: number, items: ContextMenuItem[]): void;
  close(): void;
}

export const useContextMenuStore = create<ContextMenuState>()((set) => ({
  isOpen: false,
  x: 0,
  y: 0,
  items: [],
  open: (x, y, items) => set({ isOpen: true, x, y, items }),
  close: () => set({ isOpen: false }),
}));
