import { invoke } from "./core";
import { listen } from "./event";

/** What the download reports as it goes, in this order: Started, Progress (per chunk), Finished. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: Record<string, unknown>;
}

let nextDownload = 1;

/** An update that the endpoint offered. */
export class Update {
  readonly currentVersion: string;
  readonly version: string;
  readonly date?: string;
  /** The release notes; `notes` is the same text. */
  readonly body?: string;
  readonly rawJson: Record<string, unknown>;
  private readonly rid: number;

  constructor(metadata: UpdateMetadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? undefined;
    this.body = metadata.body ?? undefined;
    this.rawJson = metadata.rawJson;
  }

  get notes(): string | undefined {
    return this.body;
  }

  /** Downloads the package, verifies its signature and installs it; restart to run it. */
  async downloadAndInstall(
    onEvent?: (event: DownloadEvent) => void,
  ): Promise<void> {
    const eventName = `updater:download-${this.rid}-${nextDownload++}`;
    const unlisten = onEvent
      ? await listen<DownloadEvent>(eventName, (e) => onEvent(e.payload))
      : undefined;
    try {
      await invoke("updater.download_and_install", {
        rid: this.rid,
        onEvent: onEvent ? eventName : "",
      });
    } finally {
      unlisten?.();
    }
  }
}

/** Asks the update endpoint; null when the running version is the newest. */
export async function check(): Promise<Update | null> {
  const metadata = await invoke<UpdateMetadata | null>("updater.check");
  return metadata ? new Update(metadata) : null;
}
