// Pieces that the project card, the project row and the project page share.
import { createContext, useContext, useEffect, useState } from "react";
import { createCoverQueue, type CoverQueue, type CoverResult } from "../lib/coverQueue";
import type { CatalogProject } from "../stores/useProjectsStore";
import { CategoryIcon } from "./CategoryIcon";
import { coverUrl } from "./projectVisuals";

/** The queue through which the covers of one list load; without one, each cover loads at once. */
export const CoverQueueContext = createContext<CoverQueue | null>(null);

/** How the cover at `url` fared: undefined while it loads. */
export function useCover(url: string | undefined): CoverResult | undefined {
  const listQueue = useContext(CoverQueueContext);
  const [result, setResult] = useState<{ url: string; result: CoverResult } | null>(null);
  useEffect(() => {
    if (!url) return;
    const abort = new AbortController();
    const queue = listQueue ?? createCoverQueue(1);
    void queue.load(url, abort.signal).then((answer) => {
      if (answer) setResult({ url, result: answer });
    });
    return () => abort.abort();
  }, [url, listQueue]);
  return result !== null && result.url === url ? result.result : undefined;
}

interface ProjectCoverProps {
  project: CatalogProject;
  /** The placeholder's background when the project has no cover image. */
  placeholder: string;
  iconSize: number;
  iconClassName: string;
}

/**
 * The project's cover image, once it has loaded and proved small enough to show; otherwise (no
 * cover, still loading, broken or too large) its category icon on a placeholder gradient.
 */
export function ProjectCover({ project, placeholder, iconSize, iconClassName }: ProjectCoverProps) {
  const url = project.coverImageUrl ? coverUrl(project.coverImageUrl) : undefined;
  const cover = useCover(url);
  if (url && cover === "ok") return <img src={url} alt="" className="h-full w-full object-cover" />;
  return (
    <div
      data-testid="cover-placeholder"
      className="flex h-full w-full items-center justify-center"
      style={{ background: placeholder }}
    >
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
