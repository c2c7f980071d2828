import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startApiServer, type TestApiServer } from "../test/apiServer";
import { filterProjects, type CatalogProject } from "./useProjectsStore";

function project(slug: string, fields: Partial<CatalogProject> = {}): CatalogProject {
  return { id: slug, slug, name: slug, category: "game", updatedAt: "2026-01-01T00:00:00Z", ...fields };
}

const CATALOGUE = [
  project("zeta", { name: "Zeta", updatedAt: "2026-01-05T00:00:00Z", description: "A space shooter" }),
  project("alpha", { name: "Alpha", updatedAt: "2026-01-01T00:00:00Z", category: "Tool" }),
  project("mid", { name: "Mid", updatedAt: "2026-01-03T00:00:00Z", category: "app", description: null }),
  project("beta", { name: "Beta", updatedAt: "2026-01-04T00:00:00Z", category: "GAME" }),
  project("gamma", { name: "Gamma", updatedAt: "2026-01-02T00:00:00Z" }),
];

const view = (fields: Partial<Parameters<typeof filterProjects>[1]> = {}) => ({
  searchQuery: "",
  selectedCategory: null,
  favorites: [],
  sortBy: "name" as const,
  ...fields,
});
const slugs = (list: CatalogProject[]) => list.map((p) => p.slug);

describe("filtering and sorting", () => {
  test("by date, pinned projects first and the newest first within each group", () => {
    const list = filterProjects(CATALOGUE, view({ sortBy: "date", favorites: ["gamma", "alpha"] }));
    expect(slugs(list)).toEqual(["gamma", "alpha", "zeta", "beta", "mid"]);
  });

  test("by name and by category then name; an unknown order keeps the server's", () => {
    expect(slugs(filterProjects(CATALOGUE, view()))).toEqual(["alpha", "beta", "gamma", "mid", "zeta"]);
    expect(slugs(filterProjects(CATALOGUE, view({ sortBy: "category" })))).toEqual([
      // Lower case sorts before upper case in the locale's comparison: "game" before "GAME".
      "mid",
      "gamma",
      "zeta",
      "beta",
      "alpha",
    ]);
    const unordered = filterProjects(CATALOGUE, view({ sortBy: "size" as never, favorites: ["gamma"] }));
    expect(slugs(unordered)).toEqual(["gamma", "zeta", "alpha", "mid", "beta"]);
  });

  test.each([
    ["only spaces do not filter", "   ", ["alpha", "beta", "gamma", "mid", "zeta"]],
    ["capitals match a lower-case slug", "GAM", ["gamma"]],
    ["the description is searched", "shooter", ["zeta"]],
    ["a trailing space must be in the text", "space ", ["zeta"]],
    ["a trailing space that no text holds", "alpha ", []],
  ])("search: %s", (_, searchQuery, expected) => {
    expect(slugs(filterProjects(CATALOGUE, view({ searchQuery })))).toEqual(expected);
  });

  test("the category matches without regard to case", () => {
    expect(slugs(filterProjects(CATALOGUE, view({ selectedCategory: "game" })))).toEqual([
      "beta",
      "gamma",
      "zeta",
    ]);
    expect(slugs(filterProjects(CATALOGUE, view({ selectedCategory: "tool" })))).toEqual(["alpha"]);
  });

  test("the pinned order in favorites does not change the sort", () => {
    const pinned = filterProjects(CATALOGUE, view({ favorites: ["zeta", "beta"] }));
    expect(slugs(pinned).slice(0, 2)).toEqual(["beta", "zeta"]);
  });
});

describe("the store", () => {
  let server: TestApiServer;
  beforeEach(async () => {
    server = await startApiServer();
    localStorage.clear();
  });
  afterEach(() => server.close());

  async function freshStore() {
    vi.resetModules();
    vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
    const module = await import("./useProjectsStore");
    vi.unstubAllEnvs();
    return module.useProjectsStore;
  }

  test("fetches the catalogue, and keeps it when a later fetch fails", async () => {
    const store = await freshStore();
    server.route = () => ({ status: 200, body: { projects: CATALOGUE } });
    const fetching = store.getState().fetchProjects();
    expect(store.getState().loading).toBe(true);
    await fetching;
    expect(store.getState().loading).toBe(false);
    expect(slugs(store.getState().projects)).toEqual(slugs(CATALOGUE));
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["GET /api/projects"]);

    server.route = () => ({ status: 500, body: { message: "down" } });
    await store.getState().fetchProjects();
    expect(store.getState().loading).toBe(false);
    expect(slugs(store.getState().projects)).toEqual(slugs(CATALOGUE));
  });

  test("pins append, and only the view, the pins and the sort survive a reload", async () => {
    let store = await freshStore();
    store.getState().toggleFavorite("b");
    store.getState().toggleFavorite("a");
    store.getState().toggleFavorite("c");
    store.getState().toggleFavorite("b");
    store.getState().setViewMode("list");
    store.getState().setSortBy("date");
    store.getState().setSearchQuery("zeta");
    store.getState().setSelectedCategory("app");
    expect(JSON.parse(localStorage.getItem("orvik-projects")!)).toEqual({
      state: { viewMode: "list", favorites: ["a", "c"], sortBy: "date" },
      version: 0,
    });

    store = await freshStore();
    expect(store.getState()).toMatchObject({
      viewMode: "list",
      favorites: ["a", "c"],
      sortBy: "date",
      searchQuery: "",
      selectedCategory: null,
      projects: [],
    });
  });

  test.each([
    [
      "a sort and a view outside their choices",
      { viewMode: "tiles", favorites: ["a"], sortBy: { by: "name" } },
      { viewMode: "grid", favorites: ["a"], sortBy: "name" },
    ],
    [
      "pins that are not all texts",
      { viewMode: "list", favorites: ["a", 3, null, "a", "__proto__"], sortBy: "category" },
      { viewMode: "list", favorites: ["a", "__proto__"], sortBy: "category" },
    ],
    ["pins that are no list", { favorites: "a,b" }, { viewMode: "grid", favorites: [], sortBy: "name" }],
    ["a state that is a text", "grid", { viewMode: "grid", favorites: [], sortBy: "name" }],
  ])("a saved record with %s restores only what fits", async (_, state, restored) => {
    localStorage.setItem("orvik-projects", JSON.stringify({ state, version: 0 }));
    const store = await freshStore();
    expect(store.getState()).toMatchObject(restored);
    // The list still sorts with what was restored.
    store.setState({ projects: CATALOGUE });
    expect(store.getState().filteredProjects()).toHaveLength(CATALOGUE.length);
  });

  test("unreadable entries are left out; only an unreachable server is told, and a good answer clears it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = await freshStore();
    server.route = () => ({ status: 200, body: { projects: [CATALOGUE[0], null, { name: "no slug" }] } });
    await store.getState().fetchProjects();
    expect(slugs(store.getState().projects)).toEqual(["zeta"]);
    expect(warn).toHaveBeenCalledOnce();

    server.route = () => ({ status: 500 });
    await store.getState().fetchProjects();
    expect(store.getState().fetchError).toBeNull();

    server.route = (request) => {
      request.destroy();
      return { status: 200 };
    };
    await store.getState().fetchProjects();
    expect(store.getState()).toMatchObject({ fetchError: "Cannot reach the server", loading: false });
    expect(slugs(store.getState().projects)).toEqual(["zeta"]);

    server.route = () => ({ status: 200, body: { projects: CATALOGUE } });
    await store.getState().fetchProjects();
    expect(store.getState().fetchError).toBeNull();
    warn.mockRestore();
  });

  test("sorting by date or category copes with dates and categories that cannot be read", () => {
    const odd = [
      project("a", { updatedAt: "" }),
      project("b", { updatedAt: "2026-01-02T00:00:00Z", category: "" }),
      project("c", { updatedAt: "not a date" }),
      project("d", { updatedAt: "2026-01-03T00:00:00Z" }),
    ];
    expect(slugs(filterProjects(odd, view({ sortBy: "date" })))).toEqual(["d", "b", "a", "c"]);
    expect(slugs(filterProjects(odd, view({ sortBy: "category" })))[0]).toBe("b");
  });
});
