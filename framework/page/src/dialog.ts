import { invoke } from "./core";

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
}

/** The native file or folder picker; null when the user cancels. */
export const open = (
  options: OpenDialogOptions = {},
): Promise<string | string[] | null> => invoke("dialog.open", { options });

export const save = (
  options: { title?: string; defaultPath?: string } = {},
): Promise<string | null> => invoke("dialog.save", { options });

export const message = (
  text: string,
  options: { title?: string; kind?: "info" | "warning" | "error" } = {},
) => invoke<void>("dialog.message", { message: text, ...options });

export const confirm = (
  text: string,
  options: { title?: string } = {},
): Promise<boolean> => invoke("dialog.confirm", { message: text, ...options });
