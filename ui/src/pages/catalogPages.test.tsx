import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startApiServer } from "../test/apiServer";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

// The catalogue comes from a real local server; the back end is a fake command bridge.
const server = await startApiServer();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { LibraryPage } = await import("./LibraryPage");
const { StorePage } = await import("./StorePage");
const { DownloadsPage } = await import("./DownloadsPage");
const { FeaturedCarousel } = await import("../components/FeaturedCarousel");
const { ContextMenuLayer } = await import("../components/ContextMenuLayer");
const { useProjectsStore } = await import("../stores/useProjectsStore");
const { useInstallsStore } = await import("../stores/useInstallsStore");
const { useNavigationStore } = await import("../stores/useNavigationStore");
afterAll(() => server.close());

let bridge: FakeBridge;

const project = (slug: string, name: string, category = "game", description = `About ${name}`) => ({
  id: slug,
  slug,
  name,
  category,
  description,
  updatedAt: "2026-01-01T00:00:00Z",
});
const CATALOGUE = [
  project("alpha", "Alpha"),
  project("beta", "Beta", "app"),
  project("gamma", "Gamma", "Tool"),
  project("delta", "Delta"),
  project("eps", "Epsilon", "mod"),
];
const record = (slug: string) => ({
  slug,
  version: "1.0",
  path: `/opt/${slug}/1.0`,
  launchCount: 0,
  totalPlayTimeSeconds: 0,
});

beforeEach(() => {
  bridge = installFakeBridge();
  server.route = () => ({ status: 200, body: { projects: CATALOGUE } });
  localStorage.clear();
  useProjectsStore.setState({
    projects: [],
    loading: false,
    viewMode: "grid",
    searchQuery: "",
    selectedCategory: null,
    favorites: [],
    sortBy: "name",
    fetchError: null,
  });
  useInstallsStore.setState({ installedProjects: {}, activeDownloads: {}, runningProjects: {} });
  useNavigationStore.setState({ currentPage: "store", selectedProjectSlug: null });
});
afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

const cards = () => screen.queryAllByRole("link").filter((el) => el.hasAttribute("data-context-menu"));
const cardNames = () => cards().map((card) => card.getAttribute("aria-label"));

async function showStore() {
  render(<StorePage />);
  await screen.findByRole("link", { name: "Alpha" });
}

describe("Store page", () => {
  test("lists the catalogue with Install and Installed badges; an update in progress reads Install", async () => {
    useInstallsStore.setState({
      installedProjects: { beta: record("beta"), gamma: record("gamma") },
      activeDownloads: { gamma: { slug: "gamma", progress: 40, speed: 0, status: "updating" } },
    });
    await showStore();
    expect(cardNames()).toEqual(["Alpha", "Beta", "Delta", "Epsilon", "Gamma"]);
    const badgeOf = (name: string) => screen.getByRole("link", { name }).nextElementSibling?.textContent;
    expect(badgeOf("Alpha")).toBe("Install");
    expect(badgeOf("Beta")).toBe("Installed");
    expect(badgeOf("Gamma")).toBe("Install");
    expect(within(screen.getByRole("link", { name: "Gamma" })).getByText("40%")).toBeTruthy();
  });

  test("search and chips filter the list and the carousel", async () => {
    await showStore();
    fireEvent.change(screen.getByPlaceholderText("Search the store..."), { target: { value: "ALP" } });
    expect(cardNames()).toEqual(["Alpha"]);
    expect(screen.getByRole("link", { name: "Featured: Alpha" })).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Search the store..."), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Tools" }));
    expect(cardNames()).toEqual(["Gamma"]);
    fireEvent.click(screen.getByRole("button", { name: "Assets" }));
    expect(screen.getByText("No projects found")).toBeTruthy();
    expect(screen.getByText("Try a different search or category")).toBeTruthy();
    expect(screen.getByText("Discover new content")).toBeTruthy();
  });

  test("the carousel features the first four, advances every 5000 ms and stays in range when the list shrinks", () => {
    vi.useFakeTimers();
    const view = render(<FeaturedCarousel projects={CATALOGUE} />);
    const featured = () => screen.getByRole("link", { name: /^Featured/ }).getAttribute("aria-label");
    expect(featured()).toBe("Featured: Alpha");
    expect(screen.getAllByRole("button", { name: /Show slide/ })).toHaveLength(4);
    act(() => vi.advanceTimersByTime(5000));
    expect(featured()).toBe("Featured: Beta");
    fireEvent.click(screen.getByRole("button", { name: "Show slide 4" }));
    expect(featured()).toBe("Featured: Delta");
    expect(useNavigationStore.getState().currentPage).toBe("store");
    act(() => vi.advanceTimersByTime(5000));
    expect(featured()).toBe("Featured: Alpha");
    act(() => vi.advanceTimersByTime(5000 * 3));
    expect(featured()).toBe("Featured: Delta");

    // Index 3 of a list cut to two slides is taken modulo the new count.
    view.rerender(<FeaturedCarousel projects={CATALOGUE.slice(0, 2)} />);
    expect(featured()).toBe("Featured: Beta");
    expect(screen.getAllByRole("button", { name: /Show slide/ })).toHaveLength(2);
    act(() => vi.advanceTimersByTime(5000));
    expect(featured()).toBe("Featured: Alpha");
    fireEvent.click(screen.getByRole("link", { name: /^Featured/ }));
    expect(useNavigationStore.getState()).toMatchObject({
      currentPage: "project-detail",
      selectedProjectSlug: "alpha",
    });
  });

  test("the list view shows rows with the Installed badge only, and the sort cycles", async () => {
    useInstallsStore.setState({ installedProjects: { beta: record("beta") } });
    await showStore();
    fireEvent.click(screen.getByRole("button", { name: "List view" }));
    expect(cards()).toEqual([]);
    expect(within(screen.getByRole("link", { name: "Beta" })).getByText("Installed")).toBeTruthy();
    expect(within(screen.getByRole("link", { name: "Alpha" })).queryByText("Install")).toBeNull();
    for (const label of ["Date", "Category", "Name"]) {
      fireEvent.click(screen.getByRole("button", { name: /^(Name|Date|Category)$/ }));
      expect(screen.getByRole("button", { name: label })).toBeTruthy();
    }
  });

  test("skeletons stand in for the list while loading", async () => {
    await showStore();
    act(() => useProjectsStore.setState({ loading: true }));
    expect(screen.getAllByTestId("skeleton")).toHaveLength(8);
  });
});

describe("opening from the keyboard", () => {
  test.each([
    ["a grid card", "grid", "Beta"],
    ["a list row", "list", "Beta"],
    ["the featured slide", "grid", "Featured: Alpha"],
  ] as const)("Enter and Space on %s open its project as a click does", async (_case, viewMode, name) => {
    useProjectsStore.setState({ viewMode });
    await showStore();
    const link = screen.getByRole("link", { name });
    const expected = name.startsWith("Featured") ? "alpha" : "beta";
    for (const key of ["Enter", " "]) {
      useNavigationStore.setState({ currentPage: "store", selectedProjectSlug: null });
      // A key meant for the star inside opens nothing.
      const star = within(link).queryByRole("button", { name: "Pin" });
      if (star) fireEvent.keyDown(star, { key });
      expect(useNavigationStore.getState().currentPage).toBe("store");
      // Space must not scroll the content area.
      expect(fireEvent.keyDown(link, { key })).toBe(false);
      expect(useNavigationStore.getState()).toMatchObject({
        currentPage: "project-detail",
        selectedProjectSlug: expected,
      });
    }
  });
});

describe("what the server sends", () => {
  test("an unreachable server is said on both pages with a Retry, instead of the empty notes", async () => {
    server.route = (request) => {
      request.destroy();
      return { status: 200 };
    };
    const { unmount } = render(<StorePage />);
    const failure = await screen.findByRole("alert");
    expect(failure.textContent).toContain("Cannot reach the server");
    expect(screen.queryByText("No projects found")).toBeNull();
    unmount();

    render(<LibraryPage />);
    await screen.findByRole("alert");
    expect(screen.queryByText("Your library is empty")).toBeNull();
    server.route = () => ({ status: 200, body: { projects: CATALOGUE } });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByText("Your library is empty")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  test("entries of the wrong shape: the readable ones show, sorted by category, names fall back to the slug", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    useProjectsStore.setState({ sortBy: "category" });
    server.route = () => ({
      status: 200,
      body: {
        projects: [
          { ...project("nameless", ""), name: null },
          { ...project("numbered", ""), name: 7, category: { en: "game" } },
          null,
          { ...project("blank", "\u200b \u200b"), category: null, description: 12 },
          project("constructor", "Constructor"),
        ],
      },
    });
    render(<StorePage />);
    await screen.findByRole("link", { name: "Constructor" });
    expect(cardNames().sort()).toEqual(["Constructor", "blank", "nameless", "numbered"]);
    fireEvent.change(screen.getByPlaceholderText("Search the store..."), { target: { value: "zzz" } });
    expect(screen.getByText("No projects found")).toBeTruthy();
    vi.restoreAllMocks();
  });
});

describe("Library page", () => {
  test("shows installed catalogue projects only, and says so when a search hides them", async () => {
    useInstallsStore.setState({ installedProjects: { beta: record("beta"), gone: record("gone") } });
    render(<LibraryPage />);
    await screen.findByRole("link", { name: "Beta" });
    expect(cardNames()).toEqual(["Beta"]);
    fireEvent.change(screen.getByPlaceholderText("Search your library..."), { target: { value: "alpha" } });
    expect(screen.getByText("Your library is empty")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Visit the Store to find content" }));
    expect(useNavigationStore.getState().currentPage).toBe("store");
  });

  test("a card's menu pins, and offers Uninstall only for an installed project, without asking", async () => {
    useInstallsStore.setState({ installedProjects: { beta: record("beta") } });
    bridge.handle("uninstall_project", () => true);
    render(
      <>
        <StorePage />
        <ContextMenuLayer />
      </>,
    );
    await screen.findByRole("link", { name: "Alpha" });
    const menuLabels = () => screen.getAllByRole("menuitem").map((item) => item.textContent);
    fireEvent.contextMenu(screen.getByRole("link", { name: "Alpha" }));
    expect(menuLabels()).toEqual(["Open", "Pin"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Pin" }));
    expect(useProjectsStore.getState().favorites).toEqual(["alpha"]);

    fireEvent.contextMenu(screen.getByRole("link", { name: "Beta" }));
    expect(menuLabels()).toEqual(["Open", "Pin", "Uninstall"]);
    fireEvent.click(screen.getByRole("menuitem", { name: "Uninstall" }));
    await vi.waitFor(() => expect(useInstallsStore.getState().installedProjects).toEqual({}));
    expect(cardNames()[0]).toBe("Alpha");
  });

  test("the star pins without opening the project", async () => {
    render(<StorePage />);
    await screen.findByRole("link", { name: "Delta" });
    fireEvent.click(within(screen.getByRole("link", { name: "Delta" })).getByRole("button", { name: "Pin" }));
    expect(useNavigationStore.getState().currentPage).toBe("store");
    expect(cardNames()[0]).toBe("Delta");
  });
});

describe("Downloads page", () => {
  test("with nothing it says so", () => {
    render(<DownloadsPage />);
    expect(screen.getByText("No downloads yet")).toBeTruthy();
    expect(screen.getByText("Projects you download will appear here")).toBeTruthy();
  });

  test("entries show speed, Complete or Failed with the error, then the installed records", () => {
    useInstallsStore.setState({
      activeDownloads: {
        one: { slug: "one", progress: 30, speed: 1536, status: "downloading" },
        two: { slug: "two", progress: 100, speed: 0, status: "done" },
        three: { slug: "three", progress: 0, speed: 0, status: "error", error: "disk full" },
        four: { slug: "four", progress: 10, speed: 99, status: "updating" },
      },
      installedProjects: { two: { ...record("two"), version: "2.1" } },
    });
    render(<DownloadsPage />);
    expect(screen.getByText("1.5 KB/s")).toBeTruthy();
    expect(screen.getByText("Complete")).toBeTruthy();
    expect(screen.getByText("Failed")).toBeTruthy();
    expect(screen.getByText("disk full")).toBeTruthy();
    expect(screen.queryByText("99 B/s")).toBeNull();
    expect(screen.getAllByRole("progressbar").map((bar) => bar.getAttribute("aria-label"))).toEqual([
      "one",
      "two",
      "three",
      "four",
    ]);
    expect(screen.getByText("v2.1")).toBeTruthy();
    expect(screen.queryByText("No downloads yet")).toBeNull();
  });
});
