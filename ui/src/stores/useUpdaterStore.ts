import { create } from "zustand";

// Placeholder for the launcher updater store: the root starts the check whenever a user is signed in.
// The updater module replaces this one with the full store.

interface UpdaterState {
  checkForLauncherUpdate(): Promise<void>;
}

export const useUpdaterStore = create<UpdaterState>()(() => ({
  checkForLauncherUpdate: async () => {},
}));
