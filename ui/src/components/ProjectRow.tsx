import type { ReactNode } from "react";
import { activateOnKey } from "../lib/keyboard";
import { useNavigationStore } from "../stores/useNavigationStore";
import type { CatalogProject } from "../stores/useProjectsStore";
import { displayName } from "../lib/text";
import { ChevronRightIcon } from "./icons";
import { CategoryBadge, ProjectCover } from "./projectParts";
import { categoryGradient } from "./projectVisuals";
import { StarButton } from "./StarButton";

interface ProjectRowProps {
  project: CatalogProject;
  index: number;
  hasUpdate?: boolean;
  /** Shown just before the chevron (the Store page's "Installed" badge). */
  badge?: ReactNode;
}

export function ProjectRow({ project, hasUpdate = false, badge }: ProjectRowProps) {
  const navigate = useNavigationStore((s) => s.navigate);
  const open = () => navigate("project-detail", project.slug);
  const name = displayName(project);
  return (
    <div
      role="link"
      tabIndex={0}
      aria-label={name}
      onClick={open}
      onKeyDown={activateOnKey(open)}
      className="group flex cursor-pointer items-center gap-4 rounded-xl bg-orvik-surface p-4 transition-colors hover:bg-orvik-surface-2"
    >
      <div className="h-14 w-14 shrink-0 overflow-hidden rounded-xl">
        <ProjectCover
          project={project}
          placeholder={categoryGradient(project.category)}
          iconSize={28}
          iconClassName="text-white"
        />
      </div>
      <StarButton slug={project.slug} />
      <div className="min-w-0 flex-1">
        <h3 title={name} className="truncate text-base text-white">
          <bdi>{name}</bdi>
        </h3>
        {project.description && (
          <p className="mt-0.5 truncate text-sm text-orvik-text-muted">
            <bdi>{project.description}</bdi>
          </p>
        )}
        <div className="mt-1.5 flex min-w-0 gap-2">
          <CategoryBadge category={project.category} className="min-w-0" />
          {hasUpdate && (
            <span className="shrink-0 rounded-full bg-orange-500/15 px-3 py-1 text-xs text-orange-400">
              Update
            </span>
          )}
        </div>
      </div>
      {badge && <span className="shrink-0">{badge}</span>}
      <ChevronRightIcon size={20} className="shrink-0 text-orvik-text-muted" />
    </div>
  );
}
