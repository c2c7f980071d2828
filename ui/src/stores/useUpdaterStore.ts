import { process, updater } from "@orvik/api";
import { create } from "zustand";

// The launcher's own update: what the last check found and the state of its installation. Kept in
// memory only, so after a restart the check after sign-in decides anew.

const PROGRESS_TICK_MS = 200;
const PROGRESS_STEP = 2;
const PROGRESS_CEILING = 95;

interface UpdaterState {
  updateAvailable: boolean;
  updateVersion: string;
  updateNotes: string;
  downloading: boolean;
  progress: number;
  /** Why the last installation failed, shown in the dialog; empty before a failure. */
  installError: string;
  update: updater.Update | null;
  /** Asks the updater and records an offered update; a failure is logged and passed on. */
  checkForUpdate(): Promise<void>;
  /** The check after sign-in: like `checkForUpdate`, with its failure left in the console. */
  checkForLauncherUpdate(): Promise<void>;
  /** Installs the recorded update and restarts the program. */
  downloadAndInstall(): Promise<void>;
}

/** An error's own text, as the dialog shows it. */
function errorText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text || "unknown error";
}

export const useUpdaterStore = create<UpdaterState>()((set, get) => ({
  updateAvailable: false,
  updateVersion: "",
  updateNotes: "",
  downloading: false,
  progress: 0,
  installError: "",
  update: null,

  checkForUpdate: async () => {
    let update: updater.Update | null;
    try {
      update = await updater.check();
    } catch (error) {
      console.error("Update check failed:", error);
      throw error;
    }
    if (!update) return;
    set({
      updateAvailable: true,
      updateVersion: update.version || "unknown",
      updateNotes: update.body || "Bug fixes and improvements",
      update,
    });
  },

  checkForLauncherUpdate: async () => {
    try {
      await get().checkForUpdate();
    } catch {
      // Already in the console; a background check shows nothing.
    }
  },

  downloadAndInstall: async () => {
    const { update } = get();
    if (!update) return;
    set({ downloading: true, progress: 0, installError: "" });
    // The installation reports no progress the page shows, so the bar climbs at a steady pace.
    const timer = setInterval(() => {
      set((state) => ({ progress: Math.min(state.progress + PROGRESS_STEP, PROGRESS_CEILING) }));
    }, PROGRESS_TICK_MS);
    try {
      await update.downloadAndInstall();
      clearInterval(timer);
      set({ progress: 100 });
      await process.relaunch();
    } catch (error) {
      clearInterval(timer);
      console.error("Update failed:", error);
      set({ downloading: false, progress: 0, installError: errorText(error) });
    }
  },
}));
