import { create } from "zustand";
import { displayName } from "../lib/text";

interface NavigationState {
  currentPage: string;
  selectedProjectSlug: string | null;
  navigate(page: string, slug?: string | null): void;
}

export const useNavigationStore = create<NavigationState>()((set) => ({
  currentPage: "library",
  selectedProjectSlug: null,
  navigate: (page, slug) => set({ currentPage: page, selectedProjectSlug: slug ? slug : null }),
}));

export const PageTitles: Record<string, string> = {
  library: "Library",
  store: "Store",
  downloads: "Downloads",
  settings: "Settings",
};

export type SidebarEntryId = "library" | "store" | "downloads" | "settings";

/** The sidebar entry lit for a page: Library also for a project's page, none for an unknown page. */
export function litSidebarEntry(currentPage: string): SidebarEntryId | null {
  if (currentPage === "project-detail") return "library";
  return Object.hasOwn(PageTitles, currentPage) ? (currentPage as SidebarEntryId) : null;
}

/** The title bar's page title: a project's name (else its slug) on its page, else the page's title. */
export function pageTitle(
  currentPage: string,
  selectedProjectSlug: string | null,
  projects: readonly { slug: string; name?: string }[],
): string {
  if (currentPage === "project-detail" && selectedProjectSlug) {
    const project = projects.find((p) => p.slug === selectedProjectSlug);
    return project ? displayName(project) : selectedProjectSlug;
  }
  return Object.hasOwn(PageTitles, currentPage) ? PageTitles[currentPage] : "Library";
}
