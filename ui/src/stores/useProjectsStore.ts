import { create } from "zustand";

// Placeholder for the catalogue store: the shell only needs the project list and a refetch.
// The catalogue module replaces this one with the full store.

export interface CatalogProject {
  slug: string;
  name: string;
}

interface ProjectsState {
  projects: CatalogProject[];
  fetchProjects(): Promise<void>;
}

export const useProjectsStore = create<ProjectsState>()(() => ({
  projects: [],
  fetchProjects: async () => {},
}));
