import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterAll, afterEach, beforeEach, expect, test, vi } from "vitest";
import { startApiServer } from "../test/apiServer";
import { installFakeSecrets } from "../test/fakeSecrets";

// Pages named here fail while they draw, as a page meeting a value it cannot handle would.
const failing = new Set<string>();
vi.mock("../pages", async (importOriginal) => {
  const real = await importOriginal<typeof import("../pages")>();
  const broken: Record<string, ComponentType> = {};
  return {
    ...real,
    pageFor(id: string) {
      if (!failing.has(id)) return real.pageFor(id);
      broken[id] ??= function Broken() {
        throw new TypeError(`${id} cannot be drawn`);
      };
      return broken[id];
    },
  };
});

const server = await startApiServer(() => ({ status: 200, body: { projects: [] } }));
const secrets = installFakeSecrets();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { AppRoot } = await import("../AppRoot");
const { useAuthStore } = await import("../stores/useAuthStore");
const { useInstallsStore } = await import("../stores/useInstallsStore");
const { useUpdaterStore } = await import("../stores/useUpdaterStore");
const { useNavigationStore } = await import("../stores/useNavigationStore");
afterAll(() => {
  secrets.uninstall();
  return server.close();
});

beforeEach(() => {
  failing.clear();
  vi.spyOn(console, "error").mockImplementation(() => {});
  useInstallsStore.setState({
    initInstallDir: async () => {},
    startProcessScanner: () => {},
    stopProcessScanner: () => {},
  });
  useUpdaterStore.setState({ checkForLauncherUpdate: async () => {} });
  useAuthStore.setState({ user: { id: 1, username: "demo" }, isAuthenticated: true });
});
afterEach(() => vi.restoreAllMocks());

/** The signed-in shell after the splash, which runs on fake timers here. */
function renderShell() {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  try {
    render(<AppRoot />);
    act(() => vi.advanceTimersByTime(1600));
  } finally {
    vi.useRealTimers();
  }
}

test.each([
  ["library", null],
  ["store", null],
  ["project-detail", "demo"],
  ["downloads", null],
  ["settings", null],
])("a failing %s page keeps the shell and offers Back to Library", (page, slug) => {
  failing.add(page);
  useNavigationStore.setState({ currentPage: page, selectedProjectSlug: slug });
  renderShell();

  expect(screen.getByRole("alert").textContent).toContain("This page could not be shown");
  expect(screen.getByTestId("title-bar")).toBeTruthy();
  expect(screen.getByRole("button", { name: "Store" })).toBeTruthy();
  expect(console.error).toHaveBeenCalledWith(
    "The page failed to draw:",
    expect.any(TypeError),
    expect.anything(),
  );

  // Logout stays within reach in the profile pop-up.
  fireEvent.click(screen.getByRole("button", { name: "Profile" }));
  expect(screen.getByRole("button", { name: "Logout" })).toBeTruthy();
  fireEvent.click(screen.getByTestId("profile-backdrop"));

  failing.clear();
  fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Back to Library" }));
  expect(useNavigationStore.getState().currentPage).toBe("library");
  expect(screen.queryByRole("alert")).toBeNull();
  expect(screen.getByPlaceholderText("Search your library...")).toBeTruthy();
});

test("another page draws afresh after a failure, and Logout from the failed page signs out", () => {
  failing.add("downloads");
  useNavigationStore.setState({ currentPage: "downloads", selectedProjectSlug: null });
  renderShell();
  expect(screen.getByRole("alert")).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: "Settings" }));
  expect(screen.queryByRole("alert")).toBeNull();
  expect(screen.getByRole("heading", { name: "Settings" })).toBeTruthy();

  fireEvent.click(screen.getByRole("button", { name: "Downloads" }));
  expect(screen.getByRole("alert")).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Profile" }));
  fireEvent.click(screen.getByRole("button", { name: "Logout" }));
  expect(useAuthStore.getState().isAuthenticated).toBe(false);
  expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
});
