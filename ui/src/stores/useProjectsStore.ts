import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { apiClient } from "../lib/api";

export interface CatalogProject {
  id: unknown;
  slug: string;
  name: string;
  description?: string | null;
  category: string;
  coverImageUrl?: string | null;
  updatedAt: string;
}

export type ViewMode = "grid" | "list";
export type SortBy = "name" | "date" | "category";
export type Category = "game" | "app" | "tool" | "mod" | "asset";

interface ProjectsState {
  projects: CatalogProject[];
  loading: boolean;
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
const ORDERS: Record<string, Order> = {
  name: byName,
  date: (a, b) => Date.parse(b.updatedAt) - Date.parse(a.updatedAt) || 0,
  category: (a, b) => collator.compare(a.category, b.category) || byName(a, b),
};

/** The projects that match the search and the category, pinned ones first, each group in the chosen order. */
export function filterProjects(
  projects: readonly CatalogProject[],
  {
    searchQuery,
    selectedCategory,
    favorites,
    sortBy,
  }: Pick<ProjectsState, "searchQuery" | "selectedCategory" | "favorites" | "sortBy">,
): CatalogProject[] {
  let list = [...projects];
  if (searchQuery.trim()) {
    const query = searchQuery.toLowerCase();
    list = list.filter((p) =>
      [p.name, p.description ?? "", p.slug].some((text) => (text ?? "").toLowerCase().includes(query)),
    );
  }
  if (selectedCategory) {
    const category = selectedCategory.toLowerCase();
    list = list.filter((p) => (p.category ?? "").toLowerCase() === category);
  }
  const pinned = new Set(favorites);
  const order = Object.hasOwn(ORDERS, sortBy) ? ORDERS[sortBy] : () => 0;
  return list.sort((a, b) => Number(pinned.has(b.slug)) - Number(pinned.has(a.slug)) || order(a, b));
}

export const useProjectsStore = create<ProjectsState>()(
  persist(
    (set, get) => ({
      projects: [],
      loading: false,
      viewMode: "grid",
      searchQuery: "",
      selectedCategory: null,
      favorites: [],
      sortBy: "name",

      async fetchProjects() {
        set({ loading: true });
        try {
          const response = await apiClient.get("/api/projects");
          if (response.ok) {
            const data = await response.json();
            if (Array.isArray(data?.projects)) set({ projects: data.projects });
          }
        } catch {
          // A failed fetch keeps the projects shown so far.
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
    },
  ),
);
