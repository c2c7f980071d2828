import { create } from "zustand";

// Placeholder for the installs store: the root calls these two once when it first mounts.
// The installs module replaces this one with the full store.

interface InstallsState {
  initInstallDir(): Promise<void>;
  startProcessScanner(): void;
}

export const useInstallsStore = create<InstallsState>()(() => ({
  initInstallDir: async () => {},
  startProcessScanner: () => {},
}));
