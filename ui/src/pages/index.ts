import type { ComponentType } from "react";
import { DownloadsPage } from "./DownloadsPage";
import { LibraryPage } from "./LibraryPage";
import { ProjectPage } from "./ProjectPage";
import { SettingsPage } from "./SettingsPage";
import { StorePage } from "./StorePage";

/** The content area's page for each `currentPage`. */
export const pages: Record<string, ComponentType> = {
  library: LibraryPage,
  store: StorePage,
  "project-detail": ProjectPage,
  downloads: DownloadsPage,
  settings: SettingsPage,
};

/** An unknown page id shows the Library page. */
export function pageFor(currentPage: string): ComponentType {
  return Object.hasOwn(pages, currentPage) ? pages[currentPage] : LibraryPage;
}
