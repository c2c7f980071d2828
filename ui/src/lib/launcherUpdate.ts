// The Settings page's side of the launcher's self-update, kept in this one place so that the
// self-update store can take it over.

export interface LauncherUpdateOffer {
  updateAvailable: boolean;
  updateVersion: string;
}

/**
 * Checks for a newer launcher on demand. With the self-update store in place this reports an update
 * the store already knows without asking again, else runs the store's check and reads the store.
 * Until then no updater is reachable from the page, so the check fails.
 */
export async function checkLauncherUpdate(): Promise<LauncherUpdateOffer> {
  throw new Error("The launcher updater is not available");
}

/** Asks the updater for an update, installs it and relaunches; fails while no updater is reachable. */
export async function installLauncherUpdate(): Promise<void> {
  throw new Error("The launcher updater is not available");
}
