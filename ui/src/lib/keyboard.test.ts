import { fireEvent } from "@testing-library/react";
import { afterAll, beforeEach, expect, test, vi } from "vitest";
import { useContextMenuStore } from "../stores/useContextMenuStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";
import { attachGlobalContextMenu, globalMenuItems } from "./globalContextMenu";
import { attachKeyboardListeners } from "./keyboard";

const detachKeys = attachKeyboardListeners(document);
const detachMenu = attachGlobalContextMenu(document);
afterAll(() => {
  detachKeys();
  detachMenu();
});

const fetchProjects = vi.fn(async () => {});
beforeEach(() => {
  document.body.innerHTML = "";
  fetchProjects.mockClear();
  useProjectsStore.setState({ fetchProjects });
  useNavigationStore.setState({ currentPage: "library", selectedProjectSlug: null });
  useContextMenuStore.setState({ isOpen: false, items: [] });
});

/** Dispatches a key press and answers whether its default was suppressed. */
const press = (init: KeyboardEventInit) => !fireEvent.keyDown(document.body, init);

test.each([
  [{ key: "F12" }],
  [{ key: "I", ctrlKey: true, shiftKey: true }],
  [{ key: "J", ctrlKey: true, shiftKey: true }],
  [{ key: "C", ctrlKey: true, shiftKey: true }],
  [{ key: "u", ctrlKey: true }],
])("developer shortcut %o is swallowed", (init) => {
  expect(press(init)).toBe(true);
});

test("Escape returns from a project's page to the Library, and does nothing elsewhere", () => {
  useNavigationStore.getState().navigate("settings");
  expect(press({ key: "Escape" })).toBe(false);
  expect(useNavigationStore.getState().currentPage).toBe("settings");
  useNavigationStore.getState().navigate("project-detail", "star-miner");
  press({ key: "Escape" });
  expect(useNavigationStore.getState()).toMatchObject({ currentPage: "library", selectedProjectSlug: null });
});

test("Ctrl+F focuses the first search box, and only suppresses find where there is none", () => {
  expect(press({ key: "f", ctrlKey: true })).toBe(true);
  document.body.innerHTML = `<input id="plain" /><input id="first" data-search-input /><input data-search-input />`;
  expect(press({ key: "f", ctrlKey: true })).toBe(true);
  expect(document.activeElement?.id).toBe("first");
  expect(press({ key: "f" })).toBe(false);
});

test("F5 refetches the catalogue on any page instead of reloading", () => {
  for (const page of ["library", "settings", "project-detail"]) {
    useNavigationStore.getState().navigate(page);
    expect(press({ key: "F5" })).toBe(true);
  }
  expect(fetchProjects).toHaveBeenCalledTimes(3);
});

test("the global menu opens at the pointer, with Back first on a project's page only", () => {
  document.body.innerHTML = `<div id="row">row</div><div data-context-menu><span id="card">card</span></div>`;
  const row = document.getElementById("row")!;
  expect(fireEvent.contextMenu(row, { clientX: 30, clientY: 40 })).toBe(false);
  const menu = useContextMenuStore.getState();
  expect(menu).toMatchObject({ isOpen: true, x: 30, y: 40 });
  expect(menu.items.map((i) => (i.divider ? "---" : i.label))).toEqual([
    "Refresh",
    "Settings",
    "---",
    "About Orvik",
  ]);

  useNavigationStore.getState().navigate("project-detail", "star-miner");
  fireEvent.contextMenu(row);
  expect(useContextMenuStore.getState().items[0].label).toBe("Back");
});

test("a right-click inside an element with its own menu is left alone", () => {
  document.body.innerHTML = `<div data-context-menu><span id="card">card</span></div>`;
  expect(fireEvent.contextMenu(document.getElementById("card")!)).toBe(true);
  expect(useContextMenuStore.getState().isOpen).toBe(false);
});

test("the global entries navigate and refetch", () => {
  const items = globalMenuItems("project-detail");
  const run = (label: string) => items.find((i) => i.label === label)!.onClick();
  run("Settings");
  expect(useNavigationStore.getState().currentPage).toBe("settings");
  run("Back");
  expect(useNavigationStore.getState().currentPage).toBe("library");
  run("About Orvik");
  expect(useNavigationStore.getState().currentPage).toBe("settings");
  run("Refresh");
  expect(fetchProjects).toHaveBeenCalledOnce();
});
