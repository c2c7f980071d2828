import { useToastStore, type ToastType } from "../stores/useToastStore";
import { CloseIcon } from "./icons";

const dotColour: Record<ToastType, string> = {
  success: "bg-green-400",
  error: "bg-red-400",
  info: "bg-blue-400",
};

export function ToastStack() {
  const toasts = useToastStore((s) => s.toasts);
  const removeToast = useToastStore((s) => s.removeToast);
  if (toasts.length === 0) return null;

  // Oldest first in the list, drawn from the bottom up.
  return (
    <div className="fixed right-6 bottom-6 z-50 flex flex-col-reverse gap-3">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="status"
          className="flex max-w-[380px] min-w-[260px] animate-slide-in-right items-center gap-3 rounded-xl bg-orvik-surface-2 px-4 py-3 shadow-lg"
        >
          <span className={`h-2 w-2 shrink-0 rounded-full ${dotColour[toast.type] ?? dotColour.info}`} />
          <span className="min-w-0 flex-1 text-sm break-words text-white">{toast.message}</span>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={() => removeToast(toast.id)}
            className="shrink-0 text-orvik-text-muted transition-colors hover:text-white"
          >
            <CloseIcon size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
