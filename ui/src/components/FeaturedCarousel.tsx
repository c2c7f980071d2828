import { useEffect, useState } from "react";
import { activateOnKey } from "../lib/keyboard";
import { useNavigationStore } from "../stores/useNavigationStore";
import type { CatalogProject } from "../stores/useProjectsStore";
import { displayName } from "../lib/text";

const SLIDE_COUNT = 4;
const SLIDE_INTERVAL_MS = 5000;

const SLIDE_GRADIENTS: readonly [string, string][] = [
  ["#1a1035", "#2d1b69"],
  ["#0d1a35", "#1b3a69"],
  ["#1a0d35", "#691b5a"],
  ["#0d0d2b", "#2a1b5e"],
];

function slideGradient(index: number): string {
  const [edge, middle] = SLIDE_GRADIENTS[index % SLIDE_GRADIENTS.length];
  return `linear-gradient(to right, ${edge}, ${middle}, ${edge})`;
}

/** The first four projects of the list, one at a time, advancing every five seconds. */
export function FeaturedCarousel({ projects }: { projects: readonly CatalogProject[] }) {
  const navigate = useNavigationStore((s) => s.navigate);
  const slides = projects.slice(0, SLIDE_COUNT);
  const count = slides.length;
  const [index, setIndex] = useState(0);

  useEffect(() => {
    setIndex((i) => (count > 0 ? i % count : 0));
    if (count <= 1) return;
    const timer = setInterval(() => setIndex((i) => (i + 1) % count), SLIDE_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [count]);

  if (count === 0) {
    return (
      <div
        className="relative mb-2 h-48 overflow-hidden rounded-2xl"
        style={{ background: "linear-gradient(to right, #1a1035, #2d1b69, #1a1035)" }}
      >
        <div className="absolute inset-0 bg-linear-to-t from-black/40 to-transparent" />
        <div className="absolute bottom-0 left-0 p-8">
          <h2 className="text-3xl text-white">Store</h2>
          <p className="mt-1 text-sm text-orvik-text-muted">Discover new content</p>
        </div>
      </div>
    );
  }

  // A list that shrank below the index shows the slide the timer would reach.
  const shown = index % count;
  const slide = slides[shown];
  const open = () => navigate("project-detail", slide.slug);
  const name = displayName(slide);
  return (
    <div
      role="link"
      tabIndex={0}
      aria-label={`Featured: ${name}`}
      onClick={open}
      onKeyDown={activateOnKey(open)}
      className="relative mb-2 h-48 cursor-pointer overflow-hidden rounded-2xl"
      style={{ background: slideGradient(shown) }}
    >
      <div className="absolute inset-0 bg-linear-to-t from-black/60 to-transparent" />
      <div className="absolute bottom-0 left-0 max-w-full p-8">
        <div className="flex min-w-0 items-center gap-3">
          <h2 title={name} className="min-w-0 truncate text-2xl text-white">
            <bdi>{name}</bdi>
          </h2>
          <bdi className="max-w-[40%] shrink-0 truncate rounded-full bg-white/20 px-3 py-1 text-xs text-white">
            {slide.category}
          </bdi>
        </div>
        {slide.description && (
          <p className="mt-2 max-w-lg truncate text-sm text-white/60">
            <bdi>{slide.description}</bdi>
          </p>
        )}
      </div>
      <div className="absolute right-4 bottom-3 flex gap-2">
        {slides.map((s, i) => (
          <button
            key={`${String(s.id ?? "")}\n${s.slug}`}
            type="button"
            aria-label={`Show slide ${i + 1}`}
            aria-current={i === shown}
            onClick={(event) => {
              event.stopPropagation();
              setIndex(i);
            }}
            className={`h-2 rounded-full transition-all ${i === shown ? "w-6 bg-white" : "w-2 bg-white/30"}`}
          />
        ))}
      </div>
    </div>
  );
}
