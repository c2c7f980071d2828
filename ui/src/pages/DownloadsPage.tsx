import { DownloadIcon } from "../components/icons";
import { formatSpeed } from "../lib/format";
import { useInstallsStore, type ActiveDownload } from "../stores/useInstallsStore";
import { EmptyNote } from "./catalogList";

const SECTION_HEADING = "mb-3 text-sm tracking-wider text-orvik-text-muted uppercase";

function entryNote(entry: ActiveDownload): string {
  if (entry.status === "downloading") return formatSpeed(entry.speed);
  if (entry.status === "done") return "Complete";
  if (entry.status === "error") return "Failed";
  return "";
}

function barColour(entry: ActiveDownload): string {
  if (entry.status === "error") return "bg-red-500";
  if (entry.status === "done") return "bg-emerald-500";
  return "bg-linear-to-r from-orvik-accent to-orvik-accent-light";
}

function DownloadEntry({ entry }: { entry: ActiveDownload }) {
  return (
    <li className="rounded-xl bg-orvik-surface p-4">
      <div className="flex items-center justify-between gap-3">
        <span title={entry.slug} className="min-w-0 truncate text-sm text-white">
          <bdi>{entry.slug}</bdi>
        </span>
        <span className="shrink-0 text-xs text-orvik-text-muted">{entryNote(entry)}</span>
      </div>
      <div className="mt-2 h-2 overflow-hidden rounded-full bg-orvik-surface-2">
        <div
          role="progressbar"
          aria-label={entry.slug}
          aria-valuenow={entry.progress}
          className={`h-full rounded-full transition-all duration-300 ${barColour(entry)}`}
          style={{ width: `${entry.progress}%` }}
        />
      </div>
      {entry.status === "error" && entry.error && (
        <p className="mt-2 text-xs break-words text-red-400">{entry.error}</p>
      )}
    </li>
  );
}

export function DownloadsPage() {
  const activeDownloads = Object.values(useInstallsStore((s) => s.activeDownloads));
  const installed = Object.values(useInstallsStore((s) => s.installedProjects));

  return (
    <div className="animate-fade-in">
      <h1 className="mb-6 text-xl text-white">Downloads</h1>
      {activeDownloads.length === 0 && installed.length === 0 && (
        <EmptyNote icon={<DownloadIcon size={64} className="text-white/20" />}>
          <p className="text-base text-white">No downloads yet</p>
          <p className="text-sm text-orvik-text-muted">Projects you download will appear here</p>
        </EmptyNote>
      )}
      {activeDownloads.length > 0 && (
        <section className="mb-8">
          <h2 className={SECTION_HEADING}>Active Downloads</h2>
          <ul className="flex flex-col gap-3">
            {activeDownloads.map((entry) => (
              <DownloadEntry key={entry.slug} entry={entry} />
            ))}
          </ul>
        </section>
      )}
      {installed.length > 0 && (
        <section>
          <h2 className={SECTION_HEADING}>Installed</h2>
          <ul className="flex flex-col gap-2">
            {installed.map((record) => (
              <li key={record.slug} className="flex items-center rounded-xl bg-orvik-surface p-4">
                <span title={record.slug} className="min-w-0 truncate text-sm text-white">
                  <bdi>{record.slug}</bdi>
                </span>
                <span className="ml-3 min-w-0 truncate text-xs text-orvik-text-muted">v{record.version}</span>
                <span className="ml-auto shrink-0 pl-3 text-xs text-emerald-400">Installed</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
