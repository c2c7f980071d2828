import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ViewMode } from "../stores/useProjectsStore";

const GRID_CLASSES = "grid grid-cols-1 gap-5 sm:grid-cols-2 lg:grid-cols-3 xl:grid-cols-4";
const LIST_CLASSES = "flex flex-col gap-3";

/** The responsive grid (1 to 4 columns) or the list column, every child drawn (the skeletons). */
export function ProjectListLayout({ viewMode, children }: { viewMode: ViewMode; children: ReactNode }) {
  return <div className={viewMode === "grid" ? GRID_CLASSES : LIST_CLASSES}>{children}</div>;
}

/** Grid columns by window width: 1, 2 from 640 px, 3 from 1024 px, 4 from 1280 px. */
export function gridColumns(windowWidth: number): number {
  if (windowWidth >= 1280) return 4;
  if (windowWidth >= 1024) return 3;
  return windowWidth >= 640 ? 2 : 1;
}

const LOOK = {
  grid: { gap: 20, estimate: 288 },
  list: { gap: 12, estimate: 88 },
};

function subscribeToResize(onChange: () => void) {
  window.addEventListener("resize", onChange);
  return () => window.removeEventListener("resize", onChange);
}
const windowWidth = () => window.innerWidth;

/** The list's top edge within its scrolling container's content. */
function offsetIn(scroller: HTMLElement | null, list: HTMLElement | null): number {
  if (!scroller || !list) return 0;
  return list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
}

interface VirtualProjectListProps {
  viewMode: ViewMode;
  count: number;
  /** The item at `index` (keyed by the caller). */
  renderItem: (index: number) => ReactNode;
}

/**
 * The grid or the list, drawing only the rows within (and just beyond) the view of the scrolling
 * content area; the rows around them keep their space so that the scroll bar stays true.
 */
export function VirtualProjectList({ viewMode, count, renderItem }: VirtualProjectListProps) {
  const list = useRef<HTMLDivElement>(null);
  const width = useSyncExternalStore(subscribeToResize, windowWidth);
  const columns = viewMode === "grid" ? gridColumns(width) : 1;
  const { gap, estimate } = LOOK[viewMode];
  const scroller = () => list.current?.closest<HTMLElement>("main") ?? null;
  const [scrollMargin, setScrollMargin] = useState(0);
  const rows = useVirtualizer({
    count: Math.ceil(count / columns),
    getScrollElement: scroller,
    estimateSize: () => estimate,
    gap,
    overscan: 2,
    scrollMargin,
    initialRect: { width, height: window.innerHeight },
  });
  // What lies above the list (carousel, search box, chips) may change its height.
  useLayoutEffect(() => {
    const margin = offsetIn(scroller(), list.current);
    if (margin !== scrollMargin) setScrollMargin(margin);
  });

  return (
    <div ref={list} className="relative" style={{ height: rows.getTotalSize() }}>
      {rows.getVirtualItems().map((row) => {
        const first = row.index * columns;
        const items = Array.from({ length: Math.min(columns, count - first) }, (_, i) =>
          renderItem(first + i),
        );
        return (
          <div
            key={row.key}
            data-index={row.index}
            ref={rows.measureElement}
            className={viewMode === "grid" ? "grid gap-5" : "flex flex-col"}
            style={{
              position: "absolute",
              top: row.start - scrollMargin,
              left: 0,
              width: "100%",
              gridTemplateColumns: viewMode === "grid" ? `repeat(${columns}, minmax(0, 1fr))` : undefined,
            }}
          >
            {items}
          </div>
        );
      })}
    </div>
  );
}
