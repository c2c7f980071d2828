import { process, updater } from "@orvik/api";
import { useUpdaterStore } from "../stores/useUpdaterStore";

// The Settings page's side of the launcher's self-update.

export interface LauncherUpdateOffer {
  updateAvailable: boolean;
  updateVersion: string;
}

function offerInStore(): LauncherUpdateOffer {
  const { updateAvailable, updateVersion } = useUpdaterStore.getState();
  return { updateAvailable, updateVersion };
}

/**
 * Checks for a newer launcher on demand: an update the store already knows is reported without
 * asking again; otherwise the store's check runs (its failure reaches the caller).
 */
export async function checkLauncherUpdate(): Promise<LauncherUpdateOffer> {
  if (useUpdaterStore.getState().updateAvailable) return offerInStore();
  await useUpdaterStore.getState().checkForUpdate();
  return offerInStore();
}

/** Asks the updater itself for an update; when one is offered, installs it and relaunches. */
export async function installLauncherUpdate(): Promise<void> {
  const update = await updater.check();
  if (!update) return;
  await update.downloadAndInstall();
  await process.relaunch();
}
