import { useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useOverlay } from "../lib/overlay";
import { CloseIcon } from "./icons";

interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: string;
  /** A server text that ends the title (a project's name), isolated for its direction. */
  subject?: string;
  children: ReactNode;
}

/**
 * The shared dialog frame: a blurred backdrop that closes it, and a centred panel. It renders at
 * the end of the document's body; focus moves into it and stays there, Escape closes it when it
 * is the topmost overlay, and focus returns to what opened it.
 */
export function Modal({ open, onClose, title, subject, children }: ModalProps) {
  if (!open) return null;
  return createPortal(
    <ModalFrame onClose={onClose} title={title} subject={subject}>
      {children}
    </ModalFrame>,
    document.body,
  );
}

function ModalFrame({ onClose, title, subject = "", children }: Omit<ModalProps, "open">) {
  const panel = useRef<HTMLDivElement>(null);
  useOverlay(panel, { onEscape: onClose, trapFocus: true });
  return (
    <div
      data-testid="modal-backdrop"
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onClick={onClose}
    >
      <div
        ref={panel}
        data-overlay=""
        role="dialog"
        aria-modal="true"
        aria-label={title + subject}
        tabIndex={-1}
        onClick={(event) => event.stopPropagation()}
        className="mx-4 w-full max-w-lg animate-fade-in-scale rounded-2xl bg-orvik-surface p-6 shadow-2xl outline-none"
      >
        <div className="mb-4 flex items-center justify-between gap-3">
          <h2 title={title + subject} className="min-w-0 truncate text-lg text-white">
            {title}
            {subject && <bdi>{subject}</bdi>}
          </h2>
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            className="shrink-0 text-orvik-text-muted transition-colors hover:text-white"
          >
            <CloseIcon size={20} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export const DIALOG_BUTTON = "rounded-xl px-5 py-2.5 text-sm transition-colors";

interface DialogActionsProps {
  onCancel: () => void;
  confirmLabel: string;
  /** The confirming button's colours. */
  confirmClassName: string;
  onConfirm: () => void;
}

/** A dialog's closing row: Cancel (focused when the dialog opens), then the button that confirms. */
export function DialogActions({ onCancel, confirmLabel, confirmClassName, onConfirm }: DialogActionsProps) {
  return (
    <div className="mt-6 flex justify-end gap-3">
      <button
        type="button"
        data-autofocus=""
        onClick={onCancel}
        className={`${DIALOG_BUTTON} bg-orvik-surface-2 text-orvik-text-muted hover:bg-orvik-surface-3`}
      >
        Cancel
      </button>
      <button type="button" onClick={onConfirm} className={`${DIALOG_BUTTON} ${confirmClassName}`}>
        {confirmLabel}
      </button>
    </div>
  );
}
