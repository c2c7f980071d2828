import { expect, test } from "vitest";
import { pageFor, pages } from "../pages";
import { LibraryPage } from "../pages/LibraryPage";
import { litSidebarEntry, pageTitle, useNavigationStore } from "./useNavigationStore";

const catalogue = [{ slug: "star-miner", name: "Star Miner" }];

test.each([
  // currentPage, slug, title, lit entry, page shown
  ["library", null, "Library", "library", "library"],
  ["store", null, "Store", "store", "store"],
  ["project-detail", "star-miner", "Star Miner", "library", "project-detail"],
  ["project-detail", "not-loaded-yet", "not-loaded-yet", "library", "project-detail"],
  ["project-detail", null, "Library", "library", "project-detail"],
  ["downloads", null, "Downloads", "downloads", "downloads"],
  ["settings", null, "Settings", "settings", "settings"],
  ["nowhere", null, "Library", null, "library"],
  ["constructor", null, "Library", null, "library"],
])("page %s (slug %s): title %s, lit %s, shows %s", (page, slug, title, lit, shown) => {
  expect(pageTitle(page, slug, catalogue)).toBe(title);
  expect(litSidebarEntry(page)).toBe(lit);
  expect(pageFor(page)).toBe(pages[shown] ?? LibraryPage);
});

test("navigate sets the page and the slug, an empty or absent slug as null", () => {
  const { navigate } = useNavigationStore.getState();
  navigate("project-detail", "star-miner");
  expect(useNavigationStore.getState()).toMatchObject({
    currentPage: "project-detail",
    selectedProjectSlug: "star-miner",
  });
  navigate("project-detail", "");
  expect(useNavigationStore.getState().selectedProjectSlug).toBeNull();
  navigate("project-detail", "star-miner");
  navigate("store");
  expect(useNavigationStore.getState()).toMatchObject({ currentPage: "store", selectedProjectSlug: null });
});
