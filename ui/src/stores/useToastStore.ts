import { create } from "zustand";

export type ToastType = "success" | "error" | "info";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
}

interface ToastState {
  toasts: Toast[];
  addToast(message: string, type?: ToastType): void;
  removeToast(id: string): void;
}

const MAX_TOASTS = 3;
const TOAST_LIFETIME_MS = 4000;

export const useToastStore = create<ToastState>()((set, get) => ({
  toasts: [],
  addToast(message, type = "info") {
    const id = Math.random().toString(36).substring(2, 10);
    set((state) => ({ toasts: [...state.toasts, { id, message, type }].slice(-MAX_TOASTS) }));
    setTimeout(() => get().removeToast(id), TOAST_LIFETIME_MS);
  },
  removeToast(id) {
    if (!get().toasts.some((toast) => toast.id === id)) return;
    set((state) => ({ toasts: state.toasts.filter((toast) => toast.id !== id) }));
  },
}));
