// Pieces that the project card, the project row and the project page share.
import { useState } from "react";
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

/** The project's cover image, or its category icon on a placeholder gradient, also when the image fails. */
export function ProjectCover({ project, placeholder, iconSize, iconClassName }: ProjectCoverProps) {
  const src = project.coverImageUrl ? coverUrl(project.coverImageUrl) : null;
  const [failed, setFailed] = useState<string | null>(null);
  if (src && failed !== src)
    return <img src={src} alt="" onError={() => setFailed(src)} className="h-full w-full object-cover" />;
  return (
    <div className="flex h-full w-full items-center justify-center" style={{ background: placeholder }}>
      <CategoryIcon category={project.category} size={iconSize} className={iconClassName} />
    </div>
  );
}

/** The project's category as a pill. */
export function CategoryBadge({ category, className = "" }: { category: string; className?: string }) {
  return (
    <bdi
      title={category}
      className={`${className} inline-block max-w-full truncate rounded-full bg-orvik-accent/15 px-3 py-1 align-middle text-xs text-orvik-accent-light`.trim()}
    >
      {category}
    </bdi>
  );
}
