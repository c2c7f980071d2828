import { invoke } from "./core";

export type ProgressBarStatus =
  "none" | "normal" | "indeterminate" | "paused" | "error";

export interface ProgressBarState {
  status?: ProgressBarStatus;
  progress?: number;
}

/** The window whose page this is; every operation is addressed to it by its label. */
export class AppWindow {
  constructor(readonly label: string) {}
  minimize(): Promise<void> {
    return invoke("window.minimize", { label: this.label });
  }
  toggleMaximize(): Promise<void> {
    return invoke("window.toggle_maximize", { label: this.label });
  }
  close(): Promise<void> {
    return invoke("window.close", { label: this.label });
  }
  startDragging(): Promise<void> {
    return invoke("window.start_dragging", { label: this.label });
  }
  isMaximized(): Promise<boolean> {
    return invoke("window.is_maximized", { label: this.label });
  }
  setProgressBar(state: ProgressBarState): Promise<void> {
    return invoke("window.set_progress_bar", {
      label: this.label,
      value: state,
    });
  }
}

export function getCurrentWindow(): AppWindow {
  return new AppWindow("main");
}
