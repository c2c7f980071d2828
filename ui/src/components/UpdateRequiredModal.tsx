import { useEffect, useRef, type MouseEvent } from "react";
import { createPortal } from "react-dom";
import { useOverlay } from "../lib/overlay";
import { useUpdaterStore } from "../stores/useUpdaterStore";
import { DownloadIcon } from "./icons";

const ACCENT_GRADIENT = "bg-linear-to-r from-orvik-accent to-orvik-accent-light";

const swallow = (event: MouseEvent) => {
  event.preventDefault();
  event.stopPropagation();
};

/**
 * Blocks the signed-in shell while a launcher update is offered; only the restart leaves it. The
 * title bar stays above it, so the window's own buttons (Close, Minimise) still work; the keyboard
 * stays inside the dialog, Escape does nothing, and a failed installation says why.
 */
export function UpdateRequiredModal() {
  const updateAvailable = useUpdaterStore((s) => s.updateAvailable);
  if (!updateAvailable) return null;
  return createPortal(<UpdateRequiredDialog />, document.body);
}

function UpdateRequiredDialog() {
  const updateVersion = useUpdaterStore((s) => s.updateVersion);
  const updateNotes = useUpdaterStore((s) => s.updateNotes);
  const downloading = useUpdaterStore((s) => s.downloading);
  const progress = useUpdaterStore((s) => s.progress);
  const installError = useUpdaterStore((s) => s.installError);
  const downloadAndInstall = useUpdaterStore((s) => s.downloadAndInstall);
  const dialog = useRef<HTMLDivElement>(null);
  useOverlay(dialog, { trapFocus: true });
  // While installing, the dialog holds no button: focus stays on the dialog itself.
  useEffect(() => {
    if (!dialog.current?.contains(document.activeElement)) dialog.current?.focus();
  }, [downloading]);

  return (
    <div
      data-testid="update-required-backdrop"
      className="fixed inset-x-0 top-8 bottom-0 z-[100] flex items-center justify-center bg-black/70 backdrop-blur-[8px]"
      onMouseDown={(event) => event.target === event.currentTarget && event.preventDefault()}
      onContextMenu={swallow}
    >
      <div
        ref={dialog}
        data-overlay=""
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-required-title"
        tabIndex={-1}
        className="mx-4 w-full max-w-md animate-fade-in-scale rounded-2xl bg-orvik-surface p-6 shadow-2xl outline-none"
      >
        <h2 id="update-required-title" className="mb-4 text-lg text-white">
          Update Required
        </h2>
        <div className="flex flex-col gap-4">
          <div className="flex items-center gap-3">
            <div className="flex h-10 w-10 items-center justify-center rounded-xl bg-orvik-accent/20">
              <DownloadIcon size={20} className="text-orvik-accent-light" />
            </div>
            <div>
              <p className="text-base text-white">Orvik v{updateVersion}</p>
              <p className="text-xs text-orvik-text-muted">A new version is available</p>
            </div>
          </div>
          <div className="rounded-xl bg-orvik-bg p-4">
            <p className="mb-2 text-xs tracking-wider text-orvik-text-muted uppercase">What's new</p>
            <p data-testid="update-notes" className="text-sm whitespace-pre-wrap text-white/80">
              {updateNotes}
            </p>
          </div>
          {downloading ? (
            <div>
              <div className="mb-2 flex justify-between text-xs text-orvik-text-muted">
                <span>Downloading update...</span>
                <span>{Math.round(progress)}%</span>
              </div>
              <div className="h-2 w-full overflow-hidden rounded-full bg-orvik-surface-3">
                <div
                  role="progressbar"
                  aria-valuenow={progress}
                  aria-valuemin={0}
                  aria-valuemax={100}
                  className={`h-full rounded-full ${ACCENT_GRADIENT} transition-all duration-300`}
                  style={{ width: `${progress}%` }}
                />
              </div>
            </div>
          ) : (
            <>
              {installError && (
                <p role="alert" className="text-xs break-words whitespace-pre-wrap text-red-400">
                  Update failed: {installError}
                </p>
              )}
              <button
                type="button"
                onClick={() => void downloadAndInstall()}
                className={`w-full rounded-xl ${ACCENT_GRADIENT} py-3 text-sm text-white transition-shadow hover:shadow-lg hover:shadow-orvik-accent/25`}
              >
                Update Now
              </button>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
