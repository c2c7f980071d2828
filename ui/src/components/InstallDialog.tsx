import { open as openDialog } from "@orvik/api/dialog";
import { useAuthStore } from "../stores/useAuthStore";
import { useInstallsStore } from "../stores/useInstallsStore";
import { Modal } from "./Modal";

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

export const DIALOG_BUTTON = "rounded-xl px-5 py-2.5 text-sm transition-colors";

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
      const picked = await openDialog({ directory: true, defaultPath: location });
      if (typeof picked === "string" && picked) onInstallRootChange(picked);
    } catch {
      // A failed picker leaves the install root as it was.
    }
  };

  const install = () => {
    onClose();
    const token = useAuthStore.getState().accessToken;
    if (!token) return;
    void useInstallsStore.getState().startDownload(slug, version, token, installRoot);
  };

  return (
    <Modal open={open} onClose={onClose} title={`Install ${name || slug}`}>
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
          onClick={install}
          className={`${DIALOG_BUTTON} bg-linear-to-r from-orvik-accent to-orvik-accent-light text-white`}
        >
          Install
        </button>
      </div>
    </Modal>
  );
}
