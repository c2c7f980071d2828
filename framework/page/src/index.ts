export { invoke } from "./core";
export type { InvokeArgs } from "./core";
export { listen } from "./event";
export type { Event, EventCallback, UnlistenFn } from "./event";
export { getCurrentWindow, AppWindow } from "./window";
export * as app from "./app";
export * as process from "./process";
export * as updater from "./updater";
export * as secrets from "./secrets";
