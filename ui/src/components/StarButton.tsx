import { useProjectsStore } from "../stores/useProjectsStore";
import { StarIcon } from "./pageIcons";

/** The pin toggle of a card or row; its click never opens the project. */
export function StarButton({ slug, className = "" }: { slug: string; className?: string }) {
  const pinned = useProjectsStore((s) => s.favorites.includes(slug));
  const toggleFavorite = useProjectsStore((s) => s.toggleFavorite);
  return (
    <button
      type="button"
      aria-label={pinned ? "Unpin" : "Pin"}
      aria-pressed={pinned}
      onClick={(event) => {
        event.stopPropagation();
        toggleFavorite(slug);
      }}
      className={`${className} ${pinned ? "text-yellow-400" : "text-orvik-text-muted opacity-0 group-hover:opacity-100"}`}
    >
      <StarIcon size={20} filled={pinned} />
    </button>
  );
}
