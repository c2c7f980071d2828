import { useMemo, useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { ProjectCard } from "../components/ProjectCard";
import { VirtualProjectList } from "../components/ProjectListLayout";
import { CoverQueueContext } from "../components/projectParts";
import { ProjectRow } from "../components/ProjectRow";
import { ProjectSkeletons } from "../components/ProjectSkeletons";
import { createCoverQueue } from "../lib/coverQueue";
import { getStatus, useInstallsStore, type ProjectStatus } from "../stores/useInstallsStore";
import { filterProjects, useProjectsStore, type CatalogProject } from "../stores/useProjectsStore";

/** The catalogue store's filtered and sorted list, recomputed when one of its inputs changes. */
export function useFilteredProjects(): CatalogProject[] {
  const view = useProjectsStore(
    useShallow((s) => ({
      projects: s.projects,
      searchQuery: s.searchQuery,
      selectedCategory: s.selectedCategory,
      favorites: s.favorites,
      sortBy: s.sortBy,
    })),
  );
  return useMemo(() => filterProjects(view.projects, view), [view]);
}

/**
 * Each listed project's status by slug, re-rendering the caller only when one of them changes. The
 * pages ask without a latest version (the catalogue lists none).
 */
export function useProjectStatuses(projects: readonly CatalogProject[]): Record<string, ProjectStatus> {
  return useInstallsStore(
    useShallow((s) => Object.fromEntries(projects.map((p) => [p.slug, getStatus(s, p.slug)]))),
  );
}

interface CatalogListProps {
  projects: readonly CatalogProject[];
  skeletonCount: number;
  empty: ReactNode;
  /** A badge drawn on a grid card, or beside a list row when `inRow` is set. */
  badge?: (project: CatalogProject, inRow: boolean) => ReactNode;
}

/** Skeletons while loading, the empty note, or the projects as grid cards or list rows. */
export function CatalogList({ projects, skeletonCount, empty, badge }: CatalogListProps) {
  const loading = useProjectsStore((s) => s.loading);
  const viewMode = useProjectsStore((s) => s.viewMode);
  const activeDownloads = useInstallsStore((s) => s.activeDownloads);
  const statuses = useProjectStatuses(projects);
  const hasUpdate = (slug: string) => statuses[slug] === "update_available";
  // One queue per shown list: its covers load a few at a time.
  const [coverQueue] = useState(() => createCoverQueue());

  if (loading) return <ProjectSkeletons count={skeletonCount} viewMode={viewMode} />;
  if (projects.length === 0) return <>{empty}</>;

  const item = (index: number) => {
    const project = projects[index];
    // The server's id with the slug, which the catalogue keeps unique: two entries sharing an id stay two.
    const key = `${String(project.id ?? "")}\n${project.slug}`;
    if (viewMode === "list")
      return (
        <ProjectRow
          key={key}
          project={project}
          index={index}
          hasUpdate={hasUpdate(project.slug)}
          badge={badge?.(project, true)}
        />
      );
    const entry = Object.hasOwn(activeDownloads, project.slug) ? activeDownloads[project.slug] : undefined;
    const downloading = entry?.status === "downloading" || entry?.status === "updating";
    return (
      <div key={key} className="relative">
        <ProjectCard
          project={project}
          index={index}
          hasUpdate={hasUpdate(project.slug)}
          downloading={downloading}
          progress={entry?.progress}
        />
        {badge?.(project, false)}
      </div>
    );
  };
  return (
    <CoverQueueContext value={coverQueue}>
      <VirtualProjectList viewMode={viewMode} count={projects.length} renderItem={item} />
    </CoverQueueContext>
  );
}

/** A 256 px high centred note with an icon, as the empty pages show it. */
export function EmptyNote({ icon, children }: { icon: ReactNode; children: ReactNode }) {
  return (
    <div className="flex h-64 flex-col items-center justify-center gap-3">
      {icon}
      {children}
    </div>
  );
}
