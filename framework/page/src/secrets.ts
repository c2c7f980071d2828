import { invoke } from "./core";

// The user's protected secret storage (the desktop's Secret Service), reached through the back end.
// Each call rejects with the back end's error text when the storage cannot be used.

/** The secret stored under `key`, or null when there is none. */
export const getSecret = (key: string): Promise<string | null> =>
  invoke("secrets.get", { key });

export const setSecret = (key: string, value: string): Promise<void> =>
  invoke("secrets.set", { key, value });

/** Removes the secret under `key`; removing one that is not there succeeds. */
export const deleteSecret = (key: string): Promise<void> =>
  invoke("secrets.delete", { key });
