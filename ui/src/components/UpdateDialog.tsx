import { DIALOG_BUTTON } from "./InstallDialog";
import { Modal } from "./Modal";

interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
  title: string;
  changelog: string;
  onUpdate: () => void;
}

export function UpdateDialog({ open, onClose, title, changelog, onUpdate }: UpdateDialogProps) {
  return (
    <Modal open={open} onClose={onClose} title={title}>
      <div className="max-h-64 overflow-y-auto rounded-xl bg-orvik-surface-2 p-4 text-sm whitespace-pre-wrap text-orvik-text-muted">
        {changelog || "No changelog available."}
      </div>
      <div className="mt-6 flex justify-end gap-3">
        <button
          type="button"
          onClick={onClose}
          className={`${DIALOG_BUTTON} bg-orvik-surface-2 text-orvik-text-muted hover:bg-orvik-surface-3`}
        >
          Cancel
        </button>
        <button
          type="button"
          onClick={() => {
            onClose();
            onUpdate();
          }}
          className={`${DIALOG_BUTTON} bg-linear-to-r from-orange-600 to-orange-400 text-white`}
        >
          Update Now
        </button>
      </div>
    </Modal>
  );
}
