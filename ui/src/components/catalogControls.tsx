import { useProjectsStore, type Category, type SortBy } from "../stores/useProjectsStore";
import { GridIcon, ListIcon, SearchIcon, SortArrowsIcon } from "./pageIcons";

const SORT_LABELS: Record<SortBy, string> = { name: "Name", date: "Date", category: "Category" };
const NEXT_SORT: Record<SortBy, SortBy> = { name: "date", date: "category", category: "name" };

export function SortButton() {
  const sortBy = useProjectsStore((s) => s.sortBy);
  const setSortBy = useProjectsStore((s) => s.setSortBy);
  const current: SortBy = Object.hasOwn(SORT_LABELS, sortBy) ? sortBy : "name";
  return (
    <button
      type="button"
      onClick={() => setSortBy(NEXT_SORT[current])}
      className="flex items-center gap-1.5 rounded-xl bg-orvik-surface-3 px-3 py-2 text-xs text-orvik-text-muted transition-colors hover:text-white"
    >
      <SortArrowsIcon size={14} />
      {SORT_LABELS[current]}
    </button>
  );
}

export function ViewModeToggle() {
  const viewMode = useProjectsStore((s) => s.viewMode);
  const setViewMode = useProjectsStore((s) => s.setViewMode);
  const buttonClass = (active: boolean) =>
    `flex h-9 w-9 items-center justify-center rounded-lg transition-colors ${
      active ? "bg-orvik-accent text-white" : "bg-transparent text-orvik-text-muted hover:text-white"
    }`;
  return (
    <div className="flex gap-1 rounded-xl bg-orvik-surface p-1">
      <button
        type="button"
        aria-label="Grid view"
        aria-pressed={viewMode === "grid"}
        className={buttonClass(viewMode === "grid")}
        onClick={() => setViewMode("grid")}
      >
        <GridIcon size={18} />
      </button>
      <button
        type="button"
        aria-label="List view"
        aria-pressed={viewMode === "list"}
        className={buttonClass(viewMode === "list")}
        onClick={() => setViewMode("list")}
      >
        <ListIcon size={18} />
      </button>
    </div>
  );
}

export const CATEGORY_CHIPS: readonly { label: string; value: Category | null }[] = [
  { label: "All", value: null },
  { label: "Games", value: "game" },
  { label: "Apps", value: "app" },
  { label: "Tools", value: "tool" },
  { label: "Mods", value: "mod" },
  { label: "Assets", value: "asset" },
];

export function CategoryChips() {
  const selected = useProjectsStore((s) => s.selectedCategory);
  const setSelectedCategory = useProjectsStore((s) => s.setSelectedCategory);
  const lit = CATEGORY_CHIPS.find((chip) => chip.value === selected) ?? CATEGORY_CHIPS[0];
  return (
    <div className="mb-6 flex flex-wrap gap-2">
      {CATEGORY_CHIPS.map((chip) => (
        <button
          key={chip.label}
          type="button"
          aria-pressed={chip === lit}
          onClick={() => setSelectedCategory(chip.value)}
          className={`rounded-xl px-4 py-2 text-sm transition-colors ${
            chip === lit
              ? "bg-orvik-accent text-white"
              : "bg-orvik-surface-3 text-orvik-text-muted hover:bg-orvik-surface-2"
          }`}
        >
          {chip.label}
        </button>
      ))}
    </div>
  );
}

export function SearchBox({ placeholder, className = "" }: { placeholder: string; className?: string }) {
  const searchQuery = useProjectsStore((s) => s.searchQuery);
  const setSearchQuery = useProjectsStore((s) => s.setSearchQuery);
  return (
    <div className={`relative ${className}`}>
      <SearchIcon
        size={20}
        className="pointer-events-none absolute top-1/2 left-4 -translate-y-1/2 text-orvik-text-muted"
      />
      <input
        type="text"
        data-search-input=""
        value={searchQuery}
        placeholder={placeholder}
        onChange={(event) => setSearchQuery(event.target.value)}
        className="w-full rounded-xl bg-orvik-surface-2 py-3 pr-4 pl-12 text-sm text-white placeholder:text-orvik-text-muted focus:ring-2 focus:ring-orvik-accent/40 focus:outline-none"
      />
    </div>
  );
}

/** The header row above the list: the heading, then the sort button and the view toggle. */
export function CatalogHeader({ heading }: { heading: string }) {
  return (
    <div className="mb-4 flex items-center justify-between">
      <h2 className="text-lg text-orvik-text-muted">{heading}</h2>
      <div className="flex items-center gap-2">
        <SortButton />
        <ViewModeToggle />
      </div>
    </div>
  );
}
