import { useProjectsStore } from "../stores/useProjectsStore";
import { StarIcon } from "./icons";

/**
 * The pin toggle of a card or row; its click never opens the project. Unpinned, it shows while the
 * pointer is over the card or focus is inside it, so it is never an invisible stop of Tab.
 */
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
      className={`${className} ${pinned ? "text-yellow-400" : "text-orvik-text-muted opacity-0 group-focus-within:opacity-100 group-hover:opacity-100 focus-visible:opacity-100"}`}
    >
      <StarIcon size={20} filled={pinned} />
    </button>
  );
}
