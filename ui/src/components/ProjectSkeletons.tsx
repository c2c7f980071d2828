import type { ViewMode } from "../stores/useProjectsStore";
import { ProjectListLayout } from "./ProjectListLayout";

/** Pulsing placeholders in place of the list while the catalogue loads. */
export function ProjectSkeletons({ count, viewMode }: { count: number; viewMode: ViewMode }) {
  const items = Array.from({ length: count }, (_, i) =>
    viewMode === "grid" ? (
      <div
        key={i}
        data-testid="skeleton"
        className="h-72 animate-pulse overflow-hidden rounded-2xl bg-orvik-surface"
      >
        <div className="h-44 bg-orvik-surface-2" />
        <div className="px-4">
          <div className="mt-3 h-4 w-24 rounded bg-orvik-surface-2" />
          <div className="mt-3 h-3 w-14 rounded bg-orvik-surface-2" />
        </div>
      </div>
    ) : (
      <div
        key={i}
        data-testid="skeleton"
        className="flex animate-pulse items-center gap-4 rounded-xl bg-orvik-surface p-4"
      >
        <div className="h-14 w-14 rounded-xl bg-orvik-surface-2" />
        <div>
          <div className="h-4 w-32 rounded bg-orvik-surface-2" />
          <div className="mt-2 h-3 w-48 rounded bg-orvik-surface-2" />
        </div>
      </div>
    ),
  );
  return <ProjectListLayout viewMode={viewMode}>{items}</ProjectListLayout>;
}
