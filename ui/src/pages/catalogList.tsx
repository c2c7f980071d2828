import { useMemo, useState, type ReactNode } from "react";
import { useShallow } from "zustand/react/shallow";
import { ProjectCard } from "../components/ProjectCard";
import { VirtualProjectList } from "../components/ProjectListLayout";
import { CoverQueueContext } from "../components/projectParts";
import { ProjectRow } from "../components/ProjectRow";
import { ProjectSkeletons } from "../components/ProjectSkeletons";
import { createCoverQueue } from "../lib/coverQueue";
import { entryOf, getStatus, useInstallsStore, type ProjectStatus } from "../stores/useInstallsStore";
import {
  matchProjects,
  searchTexts,
  sortProjects,
  useProjectsStore,
  type CatalogProject,
  type ViewMode,
} from "../stores/useProjectsStore";

/**
 * The catalogue store's filtered and sorted list. The sorted catalogue and its lower-cased search
 * texts are kept while only the search or the category changes, so a key in the search box only
 * matches again.
 */
export function useFilteredProjects(): CatalogProject[] {
  const projects = useProjectsStore((s) => s.projects);
  const favorites = useProjectsStore((s) => s.favorites);
  const sortBy = useProjectsStore((s) => s.sortBy);
  const searchQuery = useProjectsStore((s) => s.searchQuery);
  const selectedCategory = useProjectsStore((s) => s.selectedCategory);
  const sorted = useMemo(() => sortProjects(projects, favorites, sortBy), [projects, favorites, sortBy]);
  const texts = useMemo(() => new Map(projects.map((p) => [p, searchTexts(p)])), [projects]);
  return useMemo(
    () => matchProjects(sorted, searchQuery, selectedCategory, (p) => texts.get(p) ?? searchTexts(p)),
    [sorted, texts, searchQuery, selectedCategory],
  );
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

/** A badge drawn on a grid card, or beside a list row when `inRow` is set. */
type Badge = (project: CatalogProject, inRow: boolean, status: ProjectStatus) => ReactNode;

interface CatalogListProps {
  projects: readonly CatalogProject[];
  skeletonCount: number;
  empty: ReactNode;
  badge?: Badge;
}

/** Skeletons while loading, the empty note, or the projects as grid cards or list rows. */
export function CatalogList({ projects, skeletonCount, empty, badge }: CatalogListProps) {
  const loading = useProjectsStore((s) => s.loading);
  const viewMode = useProjectsStore((s) => s.viewMode);
  // One queue per shown list: its covers load a few at a time.
  const [coverQueue] = useState(() => createCoverQueue());

  if (loading) return <ProjectSkeletons count={skeletonCount} viewMode={viewMode} />;
  if (projects.length === 0) return <>{empty}</>;
  const item = (index: number) => {
    const project = projects[index];
    return (
      <CatalogItem
        // The server's id with the slug, which the catalogue keeps unique: two entries sharing an id stay two.
        key={`${String(project.id ?? "")}\n${project.slug}`}
        project={project}
        index={index}
        viewMode={viewMode}
        badge={badge}
      />
    );
  };
  return (
    <CoverQueueContext value={coverQueue}>
      <VirtualProjectList viewMode={viewMode} count={projects.length} renderItem={item} />
    </CoverQueueContext>
  );
}

interface CatalogItemProps {
  project: CatalogProject;
  index: number;
  viewMode: ViewMode;
  badge?: Badge;
}

/** One drawn card or row, following only its own project's install state. */
function CatalogItem({ project, index, viewMode, badge }: CatalogItemProps) {
  const status = useInstallsStore((s) => getStatus(s, project.slug));
  const entry = useInstallsStore((s) => entryOf(s.activeDownloads, project.slug));
  const hasUpdate = status === "update_available";
  if (viewMode === "list")
    return (
      <ProjectRow
        project={project}
        index={index}
        hasUpdate={hasUpdate}
        badge={badge?.(project, true, status)}
      />
    );
  const downloading = entry?.status === "downloading" || entry?.status === "updating";
  return (
    <div className="relative">
      <ProjectCard
        project={project}
        index={index}
        hasUpdate={hasUpdate}
        downloading={downloading}
        progress={entry?.progress}
      />
      {badge?.(project, false, status)}
    </div>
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
