import type { ReactNode } from "react";
import type { ViewMode } from "../stores/useProjectsStore";

/** The responsive grid (1 to 4 columns) or the list column. */
export function ProjectListLayout({ viewMode, children }: { viewMode: ViewMode; children: ReactNode }) {
  return (
    <div
      className={
        viewMode === "grid"
          ? "grid grid-cols-1 gap-5 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4"
          : "flex flex-col gap-3"
      }
    >
      {children}
    </div>
  );
}
