import { invoke } from "./core";

export const exit = (code = 0): Promise<void> =>
  invoke("process.exit", { code });
/** Starts the launcher anew and ends this process. */
export const relaunch = (): Promise<void> => invoke("process.restart");
