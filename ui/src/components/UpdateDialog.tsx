import { DialogActions, Modal } from "./Modal";

interface UpdateDialogProps {
  open: boolean;
  onClose: () => void;
  /** The version offered, ending the title "Update to …". */
  version: string;
  changelog: string;
  onUpdate: () => void;
}

export function UpdateDialog({ open, onClose, version, changelog, onUpdate }: UpdateDialogProps) {
  return (
    <Modal open={open} onClose={onClose} title="Update to " subject={version}>
      <div
        dir="auto"
        className="max-h-64 overflow-y-auto rounded-xl bg-orvik-surface-2 p-4 text-sm break-words whitespace-pre-wrap text-orvik-text-muted"
      >
        {changelog || "No changelog available."}
      </div>
      <DialogActions
        onCancel={onClose}
        confirmLabel="Update Now"
        confirmClassName="bg-linear-to-r from-orange-600 to-orange-400 text-white"
        onConfirm={() => {
          onClose();
          onUpdate();
        }}
      />
    </Modal>
  );
}
