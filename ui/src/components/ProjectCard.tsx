import type { MouseEvent } from "react";
import { useContextMenuStore, type ContextMenuItem } from "../stores/useContextMenuStore";
import { transferUnderWay, useInstallsStore } from "../stores/useInstallsStore";
import { activateOnKey } from "../lib/keyboard";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore, type CatalogProject } from "../stores/useProjectsStore";
import { displayName } from "../lib/text";
import { CategoryBadge, ProjectCover } from "./projectParts";
import { placeholderGradient } from "./projectVisuals";
import { StarButton } from "./StarButton";

interface ProjectCardProps {
  project: CatalogProject;
  index: number;
  hasUpdate?: boolean;
  progress?: number;
  downloading?: boolean;
}

function cardMenuItems(slug: string): ContextMenuItem[] {
  const open = () => useNavigationStore.getState().navigate("project-detail", slug);
  const { favorites, toggleFavorite } = useProjectsStore.getState();
  const items: ContextMenuItem[] = [
    { label: "Open", onClick: open },
    { label: favorites.includes(slug) ? "Unpin" : "Pin", onClick: () => toggleFavorite(slug) },
    { label: "", onClick: () => {}, divider: true },
  ];
  const installs = useInstallsStore.getState();
  if (Object.hasOwn(installs.installedProjects, slug) && !transferUnderWay(installs, slug))
    items.push({ label: "Uninstall", danger: true, onClick: () => void installs.uninstallProject(slug) });
  return items;
}

export function ProjectCard({
  project,
  index,
  hasUpdate = false,
  progress,
  downloading = false,
}: ProjectCardProps) {
  const navigate = useNavigationStore((s) => s.navigate);
  const openMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    useContextMenuStore.getState().open(event.clientX, event.clientY, cardMenuItems(project.slug));
  };
  const showProgress = downloading && progress !== undefined;
  const open = () => navigate("project-detail", project.slug);
  const name = displayName(project);

  return (
    <div
      role="link"
      tabIndex={0}
      aria-label={name}
      data-context-menu=""
      onClick={open}
      onKeyDown={activateOnKey(open)}
      onContextMenu={openMenu}
      className="group relative cursor-pointer overflow-hidden rounded-2xl bg-orvik-surface transition-all duration-300 hover:scale-[1.03] hover:shadow-2xl hover:shadow-orvik-accent/10"
    >
      <StarButton slug={project.slug} className="absolute top-3 left-3 z-10" />
      {hasUpdate && (
        <span
          data-testid="update-dot"
          className="absolute top-3 right-3 z-10 h-3 w-3 animate-pulse rounded-full bg-orange-500"
        />
      )}
      <div className="relative h-44 w-full overflow-hidden rounded-xl">
        <ProjectCover
          project={project}
          placeholder={placeholderGradient(index)}
          iconSize={64}
          iconClassName="text-white/20"
        />
        {showProgress && (
          <div className="absolute inset-x-0 bottom-0 h-10 bg-linear-to-t from-black/70 to-transparent">
            <span className="absolute bottom-2 left-3 text-xs text-white">{progress}%</span>
            <div className="absolute inset-x-0 bottom-0 h-1 bg-white/10">
              <div
                role="progressbar"
                aria-valuenow={progress}
                className="h-full bg-orvik-accent transition-all duration-300"
                style={{ width: `${progress}%` }}
              />
            </div>
          </div>
        )}
      </div>
      <div className="p-4">
        <h3 title={name} className="mt-3 mb-1 truncate text-base text-white">
          <bdi>{name}</bdi>
        </h3>
        <CategoryBadge category={project.category} />
      </div>
    </div>
  );
}
