import { useEffect } from "react";
import { CatalogHeader, CategoryChips, SearchBox } from "../components/catalogControls";
import { FeaturedCarousel } from "../components/FeaturedCarousel";
import { FolderIcon } from "../components/icons";
import { CatalogFetchFailure } from "../components/LoadFailure";
import type { ProjectStatus } from "../stores/useInstallsStore";
import { useProjectsStore, type CatalogProject } from "../stores/useProjectsStore";
import { CatalogList, EmptyNote, useFilteredProjects } from "./catalogList";

const INSTALLED_STATUSES = new Set<ProjectStatus>(["installed", "update_available", "running"]);
const BADGE = "rounded-lg px-2.5 py-1 text-xs";

export function StorePage() {
  useEffect(() => {
    void useProjectsStore.getState().fetchProjects();
  }, []);
  const projects = useFilteredProjects();
  const fetchError = useProjectsStore((s) => s.fetchError);

  const badge = (_project: CatalogProject, inRow: boolean, status: ProjectStatus) => {
    const installed = INSTALLED_STATUSES.has(status);
    if (inRow)
      return installed ? (
        <span className={`${BADGE} bg-emerald-500/20 text-emerald-400`}>Installed</span>
      ) : null;
    return (
      <span
        className={`${BADGE} pointer-events-none absolute top-3 right-3 z-10 ${
          installed ? "bg-emerald-500/20 text-emerald-400" : "bg-orvik-accent/20 text-orvik-accent-light"
        }`}
      >
        {installed ? "Installed" : "Install"}
      </span>
    );
  };

  return (
    <div className="animate-fade-in">
      <FeaturedCarousel projects={projects} />
      <SearchBox placeholder="Search the store..." className="mt-6 mb-4" />
      <CategoryChips />
      <CatalogHeader heading="All Projects" />
      <CatalogFetchFailure />
      <CatalogList
        projects={projects}
        skeletonCount={8}
        badge={badge}
        empty={
          // An unreachable server is told above the list instead.
          fetchError ? null : (
            <EmptyNote icon={<FolderIcon size={64} className="text-white/20" />}>
              <p className="text-base text-orvik-text-muted">No projects found</p>
              <p className="text-sm text-orvik-text-muted opacity-60">Try a different search or category</p>
            </EmptyNote>
          )
        }
      />
    </div>
  );
}
