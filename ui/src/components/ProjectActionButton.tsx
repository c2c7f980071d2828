import { useState } from "react";
import { accessTokenForCommands, NOT_SIGNED_IN } from "../stores/useAuthStore";
import { entryOf, getStatus, useInstallsStore } from "../stores/useInstallsStore";
import { useToastStore } from "../stores/useToastStore";
import { InstallDialog } from "./InstallDialog";
import { UpdateDialog } from "./UpdateDialog";

interface ProjectActionButtonProps {
  slug: string;
  name: string;
  /** The latest version, or "latest" when the project has none. */
  version: string;
  installedVersion?: string;
  changelog?: string;
  newVersion?: string;
}

const BUTTON = "w-full rounded-xl py-4 text-white transition-opacity hover:opacity-90";

export function ProjectActionButton({
  slug,
  name,
  version,
  installedVersion,
  changelog,
  newVersion,
}: ProjectActionButtonProps) {
  const status = useInstallsStore((s) => getStatus(s, slug, version));
  const progress = useInstallsStore((s) => entryOf(s.activeDownloads, slug)?.progress ?? 0);
  const installDir = useInstallsStore((s) => s.installDir);
  const [installOpen, setInstallOpen] = useState(false);
  const [updateOpen, setUpdateOpen] = useState(false);
  const [installRoot, setInstallRoot] = useState("");

  const startUpdate = async () => {
    if (!installedVersion) return;
    const token = await accessTokenForCommands();
    if (!token) {
      useToastStore.getState().addToast(`Update failed: ${NOT_SIGNED_IN}`, "error");
      return;
    }
    void useInstallsStore.getState().updateProject(slug, installedVersion, version, token);
  };

  let control;
  if (status === "downloading" || status === "updating") {
    const label = status === "updating" ? `Updating ${Math.round(progress)}%` : `${Math.round(progress)}%`;
    control = (
      <div
        role="progressbar"
        aria-valuenow={progress}
        aria-label={label}
        className="relative w-full cursor-not-allowed overflow-hidden rounded-xl bg-orvik-surface-2 py-4"
      >
        <div
          className="absolute inset-y-0 left-0 bg-linear-to-r from-orvik-accent to-orvik-accent-light transition-all duration-300"
          style={{ width: `${progress}%` }}
        />
        <span className="relative block text-center text-white">{label}</span>
      </div>
    );
  } else if (status === "running") {
    control = (
      <button
        type="button"
        disabled
        className="flex w-full cursor-not-allowed items-center justify-center gap-2 rounded-xl bg-emerald-600/50 py-4 text-white opacity-50"
      >
        <span className="h-2 w-2 animate-pulse rounded-full bg-emerald-400" />
        Playing...
      </button>
    );
  } else if (status === "installed") {
    control = (
      <button
        type="button"
        className={`${BUTTON} bg-linear-to-r from-emerald-600 to-emerald-500`}
        onClick={() => void useInstallsStore.getState().launchProject(slug)}
      >
        Play
      </button>
    );
  } else if (status === "update_available") {
    control = (
      <button
        type="button"
        className={`${BUTTON} bg-linear-to-r from-orange-600 to-orange-400`}
        onClick={() => (changelog ? setUpdateOpen(true) : void startUpdate())}
      >
        Update
      </button>
    );
  } else {
    control = (
      <button
        type="button"
        className={`${BUTTON} bg-linear-to-r from-orvik-accent to-orvik-accent-light`}
        onClick={() => {
          setInstallRoot(installDir);
          setInstallOpen(true);
        }}
      >
        Install
      </button>
    );
  }

  return (
    <>
      {control}
      <InstallDialog
        open={installOpen}
        onClose={() => setInstallOpen(false)}
        slug={slug}
        name={name}
        version={version}
        installRoot={installRoot}
        onInstallRootChange={setInstallRoot}
      />
      <UpdateDialog
        open={updateOpen}
        onClose={() => setUpdateOpen(false)}
        version={newVersion || version}
        changelog={changelog ?? ""}
        onUpdate={() => void startUpdate()}
      />
    </>
  );
}
