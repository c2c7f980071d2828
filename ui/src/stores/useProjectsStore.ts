import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { apiClient, ServerUnreachableError } from "../lib/api";
import { decodeProjectList, oneOf, savedFields, type CatalogProject } from "../lib/decode";

export type { CatalogProject } from "../lib/decode";

export type ViewMode = "grid" | "list";
export type SortBy = "name" | "date" | "category";
export type Category = "game" | "app" | "tool" | "mod" | "asset";

interface ProjectsState {
  projects: CatalogProject[];
  loading: boolean;
  /** Why the last fetch brought no list, when the server could not be reached; else null. */
  fetchError: string | null;
  viewMode: ViewMode;
  searchQuery: string;
  selectedCategory: Category | null;
  favorites: string[];
  sortBy: SortBy;
  fetchProjects(): Promise<void>;
  setViewMode(mode: ViewMode): void;
  setSearchQuery(query: string): void;
  setSelectedCategory(category: Category | null): void;
  setSortBy(sortBy: SortBy): void;
  toggleFavorite(slug: string): void;
  filteredProjects(): CatalogProject[];
}

type Order = (a: CatalogProject, b: CatalogProject) => number;

// The locale's text comparison, as localeCompare makes it, built once: a list of thousands sorts
// many times faster than with localeCompare, which builds it for every pair.
const collator = new Intl.Collator();
const byName: Order = (a, b) => collator.compare(a.name, b.name);
// A date that cannot be read counts as the oldest.
function time(p: CatalogProject): number {
  const when = Date.parse(p.updatedAt);
  return Number.isNaN(when) ? -Infinity : when;
}
const ORDERS: Record<string, Order> = {
  name: byName,
  date: (a, b) => Math.sign(time(b) - time(a)) || 0,
  category: (a, b) => collator.compare(a.category, b.category) || byName(a, b),
};

/** A project's texts that the search looks in, lower-cased: name, description and slug. */
export function searchTexts(p: CatalogProject): string[] {
  return [p.name, p.description ?? "", p.slug].map((text) => (text ?? "").toLowerCase());
}

/**
 * The projects that match the search and the category, in their given order. `texts` may answer
 * each project's search texts from a list made once, rather than lower-casing them on each call.
 */
export function matchProjects(
  projects: readonly CatalogProject[],
  searchQuery: string,
  selectedCategory: string | null,
  texts: (p: CatalogProject) => readonly string[] = searchTexts,
): CatalogProject[] {
  let list = [...projects];
  if (searchQuery.trim()) {
    const query = searchQuery.toLowerCase();
    list = list.filter((p) => texts(p).some((text) => text.includes(query)));
  }
  if (selectedCategory) {
    const category = selectedCategory.toLowerCase();
    list = list.filter((p) => (p.category ?? "").toLowerCase() === category);
  }
  return list;
}

/** A sorted copy: pinned projects first, each group in the chosen order, equal ones as given. */
export function sortProjects(
  projects: readonly CatalogProject[],
  favorites: readonly string[],
  sortBy: SortBy,
): CatalogProject[] {
  const pinned = new Set(favorites);
  const order = Object.hasOwn(ORDERS, sortBy) ? ORDERS[sortBy] : () => 0;
  return [...projects].sort((a, b) => Number(pinned.has(b.slug)) - Number(pinned.has(a.slug)) || order(a, b));
}

/**
 * The projects that match the search and the category, pinned ones first, each group in the
 * chosen order. Sorting and matching keep each other's order, so a page may sort once and match
 * the sorted list again on each key.
 */
export function filterProjects(
  projects: readonly CatalogProject[],
  {
    searchQuery,
    selectedCategory,
    favorites,
    sortBy,
  }: Pick<ProjectsState, "searchQuery" | "selectedCategory" | "favorites" | "sortBy">,
): CatalogProject[] {
  return sortProjects(matchProjects(projects, searchQuery, selectedCategory), favorites, sortBy);
}

const VIEW_MODES: readonly ViewMode[] = ["grid", "list"];
const SORT_ORDERS: readonly SortBy[] = ["name", "date", "category"];
const FAVORITES_LIMIT = 10_000;

/** The saved view settings, each field of the wrong shape left at its start value. */
export function restoreViewSettings(
  persisted: unknown,
  current: Pick<ProjectsState, "viewMode" | "favorites" | "sortBy">,
): Pick<ProjectsState, "viewMode" | "favorites" | "sortBy"> {
  const saved = savedFields(persisted);
  const favorites = Array.isArray(saved.favorites)
    ? [...new Set(saved.favorites.filter((slug): slug is string => typeof slug === "string"))]
    : current.favorites;
  return {
    viewMode: oneOf(saved.viewMode, VIEW_MODES, current.viewMode),
    favorites: favorites.slice(0, FAVORITES_LIMIT),
    sortBy: oneOf(saved.sortBy, SORT_ORDERS, current.sortBy),
  };
}

export const useProjectsStore = create<ProjectsState>()(
  persist(
    (set, get) => ({
      projects: [],
      loading: false,
      fetchError: null,
      viewMode: "grid",
      searchQuery: "",
      selectedCategory: null,
      favorites: [],
      sortBy: "name",

      async fetchProjects() {
        set({ loading: true });
        try {
          const response = await apiClient.get("/api/projects");
          set({ fetchError: null });
          if (response.ok) {
            const projects = decodeProjectList(await response.json());
            if (projects) set({ projects });
          }
        } catch (error) {
          // A failed fetch keeps the projects shown so far; only an unreachable server is told.
          if (error instanceof ServerUnreachableError) set({ fetchError: error.message });
        } finally {
          set({ loading: false });
        }
      },

      setViewMode: (viewMode) => set({ viewMode }),
      setSearchQuery: (searchQuery) => set({ searchQuery }),
      setSelectedCategory: (selectedCategory) => set({ selectedCategory }),
      setSortBy: (sortBy) => set({ sortBy }),
      toggleFavorite: (slug) =>
        set((s) => ({
          favorites: s.favorites.includes(slug)
            ? s.favorites.filter((f) => f !== slug)
            : [...s.favorites, slug],
        })),
      filteredProjects: () => filterProjects(get().projects, get()),
    }),
    {
      name: "orvik-projects",
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ viewMode: state.viewMode, favorites: state.favorites, sortBy: state.sortBy }),
      merge: (persisted, current) => ({ ...current, ...restoreViewSettings(persisted, current) }),
    },
  ),
);
