import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, beforeEach, expect, test, vi } from "vitest";
import { startApiServer } from "./test/apiServer";
import { installFakeSecrets } from "./test/fakeSecrets";

// The root runs against a real local server, its build setting pointed there before loading.
const server = await startApiServer(() => ({ status: 200, body: {} }));
const secrets = installFakeSecrets();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { AppRoot } = await import("./AppRoot");
const { useAuthStore } = await import("./stores/useAuthStore");
const { useInstallsStore } = await import("./stores/useInstallsStore");
const { useUpdaterStore } = await import("./stores/useUpdaterStore");
const { useToastStore } = await import("./stores/useToastStore");
const { useContextMenuStore } = await import("./stores/useContextMenuStore");
const { useNavigationStore } = await import("./stores/useNavigationStore");
afterAll(() => server.close());

const initInstallDir = vi.fn(async () => {});
const startProcessScanner = vi.fn();
const stopProcessScanner = vi.fn();
const checkForLauncherUpdate = vi.fn(async () => {});

beforeEach(() => {
  vi.clearAllMocks();
  server.requests.length = 0;
  useInstallsStore.setState({ initInstallDir, startProcessScanner, stopProcessScanner });
  useUpdaterStore.setState({ checkForLauncherUpdate });
  useToastStore.setState({ toasts: [] });
  useNavigationStore.setState({ currentPage: "library", selectedProjectSlug: null });
  useContextMenuStore.setState({ isOpen: false, items: [] });
});

/** Waits out the splash; its end is drawn from a real timer, so let the new screen's effects run too. */
async function splashGone() {
  await waitFor(() => expect(screen.queryByTestId("splash")).toBeNull(), { timeout: 3000 });
  await act(async () => {});
}

test("signed out: the splash alone, then title bar and sign-in screen without sidebar or toasts", async () => {
  useAuthStore.getState().logout();
  render(<AppRoot />);
  expect(screen.getByText("Loading...")).toBeTruthy();
  expect(screen.queryByTestId("title-bar")).toBeNull();
  expect(initInstallDir).toHaveBeenCalledOnce();
  expect(startProcessScanner).toHaveBeenCalledOnce();

  await splashGone();
  expect(screen.getByTestId("title-bar")).toBeTruthy();
  expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Library" })).toBeNull();
  act(() => useToastStore.getState().addToast("Installed"));
  expect(screen.queryByText("Installed")).toBeNull();
  expect(useToastStore.getState().toasts).toHaveLength(1);
  expect(checkForLauncherUpdate).not.toHaveBeenCalled();

  // The global menu works here too; its Settings entry picks the page shown after sign-in.
  fireEvent.contextMenu(screen.getByText("Your content, your launcher"), { clientX: 5, clientY: 5 });
  fireEvent.click(screen.getByRole("menuitem", { name: "Settings" }));
  expect(useNavigationStore.getState().currentPage).toBe("settings");
}, 10_000);

test("signing in shows the shell and probes the session; logging out returns without a splash", async () => {
  useAuthStore.getState().logout();
  render(<AppRoot />);
  await splashGone();
  server.route = (request) =>
    request.path === "/api/auth/login"
      ? { status: 200, body: { accessToken: "a1", refreshToken: "r1", user: { id: 1, username: "demo" } } }
      : { status: 200, body: {} };
  fireEvent.change(screen.getByPlaceholderText("Email"), { target: { value: "demo@orvik.test" } });
  fireEvent.change(screen.getByPlaceholderText("Password"), { target: { value: "pw" } });
  fireEvent.click(document.querySelector("button[type=submit]")!);

  await screen.findByRole("button", { name: "Library" });
  expect(screen.getByRole("heading", { name: "Library" })).toBeTruthy();
  act(() => useToastStore.getState().addToast("Installed", "success"));
  expect(screen.getByText("Installed")).toBeTruthy();
  await waitFor(() => expect(server.requests.map((r) => r.path)).toContain("/api/projects?pageSize=1"));
  const probe = server.requests.find((r) => r.path === "/api/projects?pageSize=1")!;
  expect(probe.headers.authorization).toBe("Bearer a1");
  expect(checkForLauncherUpdate).toHaveBeenCalledOnce();
  await waitFor(() => expect(secrets.store.size).toBe(1));

  fireEvent.click(screen.getByRole("button", { name: "Profile" }));
  fireEvent.click(screen.getByText("Logout"));
  expect(screen.queryByTestId("splash")).toBeNull();
  expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
  await waitFor(() => expect(secrets.store.size).toBe(0));
}, 10_000);

test("a restored session whose probe meets a final 401 is signed out", async () => {
  useAuthStore.setState({ user: { id: 1, username: "demo" }, isAuthenticated: true });
  server.route = () => ({ status: 401 });
  render(<AppRoot />);
  await waitFor(() => expect(useAuthStore.getState().isAuthenticated).toBe(false));
  await splashGone();
  expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
  expect(useContextMenuStore.getState().isOpen).toBe(false);
}, 10_000);

test("the splash keeps its own timing when the root draws again during it", () => {
  useAuthStore.getState().logout();
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  try {
    render(<AppRoot />);
    act(() => vi.advanceTimersByTime(1000));
    act(() => useAuthStore.setState({ isAuthenticated: true }));
    act(() => useAuthStore.setState({ isAuthenticated: false }));
    act(() => vi.advanceTimersByTime(600));
    expect(screen.queryByTestId("splash")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

test("the Update Required dialog shows in the signed-in shell only", async () => {
  useUpdaterStore.setState({ updateAvailable: true, updateVersion: "0.0.9", updateNotes: "Notes" });
  try {
    useAuthStore.getState().logout();
    render(<AppRoot />);
    await splashGone();
    expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
    expect(screen.queryByText("Update Required")).toBeNull();

    act(() => useAuthStore.setState({ user: { id: 1, username: "demo" }, isAuthenticated: true }));
    expect(screen.getByRole("dialog", { name: "Update Required" })).toBeTruthy();
    expect(screen.getByText("Orvik v0.0.9")).toBeTruthy();

    act(() => useAuthStore.getState().logout());
    expect(screen.getByRole("tab", { name: "Sign in" })).toBeTruthy();
    expect(screen.queryByText("Update Required")).toBeNull();
  } finally {
    useUpdaterStore.setState({ updateAvailable: false });
  }
}, 10_000);
