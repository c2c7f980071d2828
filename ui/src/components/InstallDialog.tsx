import { accessTokenForCommands, NOT_SIGNED_IN } from "../stores/useAuthStore";
import { useInstallsStore } from "../stores/useInstallsStore";
import { useToastStore } from "../stores/useToastStore";
import { DIALOG_BUTTON, DialogActions, Modal } from "./Modal";

interface InstallDialogProps {
  open: boolean;
  onClose: () => void;
  slug: string;
  name: string;
  version: string;
  installRoot: string;
  onInstallRootChange: (root: string) => void;
}

/** The version folder that the download will create, written with forward slashes. */
export function installLocation(installRoot: string, slug: string, version: string): string {
  return `${installRoot}/${slug}/${version}`.replaceAll("\\", "/");
}

export function InstallDialog({
  open,
  onClose,
  slug,
  name,
  version,
  installRoot,
  onInstallRootChange,
}: InstallDialogProps) {
  const location = installLocation(installRoot, slug, version);

  const browse = async () => {
    try {
      // The dialog plugin's page code is a script of its own, loaded on first use.
      const { open: openDialog } = await import("@orvik/api/dialog");
      const picked = await openDialog({ directory: true, defaultPath: location });
      if (typeof picked === "string" && picked) onInstallRootChange(picked);
    } catch {
      // A failed picker leaves the install root as it was.
    }
  };

  const install = async () => {
    onClose();
    const token = await accessTokenForCommands();
    if (!token) {
      useToastStore.getState().addToast(`Download failed: ${NOT_SIGNED_IN}`, "error");
      return;
    }
    void useInstallsStore.getState().startDownload(slug, version, token, installRoot);
  };

  return (
    <Modal open={open} onClose={onClose} title="Install " subject={name || slug}>
      <p className="mb-2 text-sm text-orvik-text-muted">Install location:</p>
      <div className="flex gap-2">
        <div
          data-testid="install-location"
          title={location}
          className="min-w-0 flex-1 truncate rounded-xl bg-orvik-surface-2 px-4 py-3 text-sm text-white"
        >
          {location}
        </div>
        <button
          type="button"
          onClick={() => void browse()}
          className={`${DIALOG_BUTTON} shrink-0 bg-orvik-surface-3 text-white hover:bg-orvik-surface-2`}
        >
          Browse
        </button>
      </div>
      <DialogActions
        onCancel={onClose}
        confirmLabel="Install"
        confirmClassName="bg-linear-to-r from-orvik-accent to-orvik-accent-light text-white"
        onConfirm={() => void install()}
      />
    </Modal>
  );
}
