import { invoke } from "./core";

export type ProgressBarStatus =
  "none" | "normal" | "indeterminate" | "paused" | "error";

export interface ProgressBarState {
  status?: ProgressBarStatus;
  progress?: number;
}

declare global {
  interface Window {
    /** The label of the window that shows this page, set by the framework before any page script. */
    readonly __ORVIK_WINDOW_LABEL__?: string;
  }
}

/**
 * A window of the application; every operation is addressed to it by its label. Without a label the
 * operations go to the window of the calling page.
 */
export class AppWindow {
  constructor(readonly label?: string) {}
  minimize(): Promise<void> {
    return invoke("window.minimize", this.target());
  }
  toggleMaximize(): Promise<void> {
    return invoke("window.toggle_maximize", this.target());
  }
  close(): Promise<void> {
    return invoke("window.close", this.target());
  }
  startDragging(): Promise<void> {
    return invoke("window.start_dragging", this.target());
  }
  isMaximized(): Promise<boolean> {
    return invoke("window.is_maximized", this.target());
  }
  setProgressBar(state: ProgressBarState): Promise<void> {
    return invoke("window.set_progress_bar", {
      ...this.target(),
      value: state,
    });
  }
  private target(): { label?: string } {
    return this.label === undefined ? {} : { label: this.label };
  }
}

/** The window that shows this page, by the label the framework gave the page. */
export function getCurrentWindow(): AppWindow {
  return new AppWindow(window.__ORVIK_WINDOW_LABEL__);
}
