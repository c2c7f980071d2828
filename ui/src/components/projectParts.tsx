// Pieces that the project card, the project row and the project page share.
import type { CatalogProject } from "../stores/useProjectsStore";
import { CategoryIcon } from "./CategoryIcon";
import { coverUrl } from "./projectVisuals";

interface ProjectCoverProps {
  project: CatalogProject;
  /** The placeholder's background when the project has no cover image. */
  placeholder: string;
  iconSize: number;
  iconClassName: string;
}

/** The project's cover image, or its category icon on a placeholder gradient. */
export function ProjectCover({ project, placeholder, iconSize, iconClassName }: ProjectCoverProps) {
  if (project.coverImageUrl)
    return <img src={coverUrl(project.coverImageUrl)} alt="" className="h-full w-full object-cover" />;
  return (
    <div className="flex h-full w-full items-center justify-center" style={{ background: placeholder }}>
      <CategoryIcon category={project.category} size={iconSize} className={iconClassName} />
    </div>
  );
}

/** The project's category as a pill. */
export function CategoryBadge({ category, className = "" }: { category: string; className?: string }) {
  return (
    <span
      className={`${className} rounded-full bg-orvik-accent/15 px-3 py-1 text-xs text-orvik-accent-light`.trim()}
    >
      {category}
    </span>
  );
}
