import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startApiServer } from "../test/apiServer";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";

// The password change goes to a real local server: point the page's build setting at it before loading.
const server = await startApiServer();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { SettingsPage } = await import("./SettingsPage");
const { useInstallsStore } = await import("../stores/useInstallsStore");
const { useThemeStore, applyStoredAccent } = await import("../stores/useThemeStore");
const { useAuthStore } = await import("../stores/useAuthStore");
const { useUpdaterStore } = await import("../stores/useUpdaterStore");
const updaterAtStart = useUpdaterStore.getState();
afterAll(() => server.close());

let bridge: FakeBridge;

function record(slug: string, launchCount: number) {
  return { slug, version: "1.0", path: `/opt/${slug}/1.0`, launchCount, totalPlayTimeSeconds: 0 };
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("app.version", () => "0.0.8");
  bridge.handle("get_directory_size", () => 3 * 1024 * 1024);
  server.requests.length = 0;
  useInstallsStore.setState({ installedProjects: {}, installDir: "" });
  useAuthStore.setState({ user: { id: 1, username: "ana", email: "ana@orvik.test" } });
  useUpdaterStore.setState(updaterAtStart, true);
});
afterEach(() => {
  bridge.uninstall();
  vi.restoreAllMocks();
});

const panel = (title: string) => within(screen.getByRole("region", { name: title }));

describe("storage and profile", () => {
  test.each([
    [{}, "0 projects installed", "0 total launches"],
    [{ a: record("a", 1) }, "1 project installed", "1 total launch"],
    [{ a: record("a", 0), b: record("b", 2) }, "2 projects installed", "2 total launches"],
  ])("%o reads %s and %s", (installedProjects, projects, launches) => {
    useInstallsStore.setState({ installedProjects, installDir: "/opt" });
    render(<SettingsPage />);
    expect(panel("Storage").getByText(projects)).toBeTruthy();
    expect(panel("Storage").getByText(launches)).toBeTruthy();
  });

  test("an empty install root reads Not set with no size; a set one shows its size", async () => {
    const view = render(<SettingsPage />);
    expect(panel("Storage").getByText("Not set")).toBeTruthy();
    expect(panel("Storage").queryByText(/Total size/)).toBeNull();
    expect(bridge.callsOf("get_directory_size")).toEqual([]);
    view.unmount();

    useInstallsStore.setState({ installDir: "/opt/orvik" });
    render(<SettingsPage />);
    expect(await screen.findByText("Total size: 3 MB")).toBeTruthy();
    expect(bridge.callsOf("get_directory_size")).toEqual([{ dirPath: "/opt/orvik" }]);
  });

  test("the version comes from the program, and a user without a role is a User", async () => {
    render(<SettingsPage />);
    expect(await screen.findByText("Orvik v0.0.8")).toBeTruthy();
    expect(screen.getByText("Current version: v0.0.8")).toBeTruthy();
    expect(panel("Profile").getByText("User")).toBeTruthy();
    expect(panel("Profile").getByText("ana@orvik.test")).toBeTruthy();
  });

  test("a failed version query keeps 0.0.1", async () => {
    bridge.handle("app.version", () => {
      throw "unavailable";
    });
    render(<SettingsPage />);
    await waitFor(() => expect(bridge.callsOf("app.version")).toHaveLength(1));
    expect(screen.getByText("Orvik v0.0.1")).toBeTruthy();
  });
});

describe("password change", () => {
  const type = (placeholder: string, value: string) =>
    fireEvent.change(screen.getByPlaceholderText(placeholder), { target: { value } });
  const fill = (current: string, next: string, confirmation: string) => {
    type("Current password", current);
    type("New password", next);
    type("Confirm new password", confirmation);
  };
  const submit = () => fireEvent.click(screen.getByRole("button", { name: "Update Password" }));

  test.each([
    ["seven matching characters", "1234567", "1234567", "New password must be at least 8 characters"],
    ["two different long passwords", "long-password-1", "long-password-2", "New passwords do not match"],
    ["two different short passwords", "a", "b", "New passwords do not match"],
  ])("%s are refused and nothing is sent", async (_, next, confirmation, message) => {
    render(<SettingsPage />);
    fill("old", next, confirmation);
    submit();
    expect(screen.getByRole("alert").textContent).toBe(message);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(server.requests).toEqual([]);
  });

  test("a good change is sent as typed, reports success and empties the fields", async () => {
    server.route = () => ({ status: 200, body: { ok: true } });
    render(<SettingsPage />);
    fill("", "new-password", "new-password");
    submit();
    expect(screen.getByRole("button", { name: "Updating..." })).toHaveProperty("disabled", true);
    expect((await screen.findByRole("status")).textContent).toBe("Password updated successfully");
    expect(server.requests.map((r) => [r.method, r.path, JSON.parse(r.body)])).toEqual([
      ["PUT", "/api/auth/password", { currentPassword: "", newPassword: "new-password" }],
    ]);
    expect(screen.getByPlaceholderText("New password")).toHaveProperty("value", "");
  });

  test.each([
    [{ status: 400, body: { message: "Current password is incorrect" } }, "Current password is incorrect"],
    [{ status: 400, body: { message: "" } }, "Failed to update password"],
    [{ status: 500, body: "not json" }, "Network error"],
  ])("an answer %o reads %s and keeps the fields", async (answer, message) => {
    server.route = () => answer;
    render(<SettingsPage />);
    fill("old", "new-password", "new-password");
    submit();
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(message));
    expect(screen.getByPlaceholderText("New password")).toHaveProperty("value", "new-password");
    expect(screen.getByRole("button", { name: "Update Password" })).toHaveProperty("disabled", false);
  });
});

describe("theme and updates", () => {
  test("a swatch recolours the page, is saved, and is applied again at the next start", () => {
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "green" }));
    const root = document.documentElement.style;
    expect(root.getPropertyValue("--color-orvik-accent")).toBe("#16A34A");
    expect(root.getPropertyValue("--color-orvik-accent-light")).toBe("#22C55E");
    expect(JSON.parse(localStorage.getItem("orvik-theme")!)).toEqual({
      state: { accentTheme: "green" },
      version: 0,
    });
    expect(screen.getByRole("button", { name: "green" }).getAttribute("aria-pressed")).toBe("true");

    root.removeProperty("--color-orvik-accent");
    applyStoredAccent();
    expect(root.getPropertyValue("--color-orvik-accent")).toBe("#16A34A");
    act(() => useThemeStore.getState().setAccentTheme("violet"));
  });

  test.each([['{"state":{"accentTheme":"teal"},"version":0}'], ["not json"]])(
    "a stored record %s leaves the default accent",
    (saved) => {
      const root = document.documentElement.style;
      root.removeProperty("--color-orvik-accent");
      localStorage.setItem("orvik-theme", saved);
      applyStoredAccent();
      expect(root.getPropertyValue("--color-orvik-accent")).toBe("");
    },
  );

  test("a failed launcher update check reads the dev-mode text and goes to the console", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Check for Updates" }));
    expect(await screen.findByText("Update check unavailable in dev mode")).toBeTruthy();
    expect(consoleError.mock.calls.map(([prefix]) => prefix)).toEqual([
      "Update check failed:",
      "Update check error:",
    ]);
  });

  const offer = { rid: 3, currentVersion: "0.0.8", version: "0.0.9", body: "Notes", rawJson: {} };
  const updates = () => panel("Updates");
  const checkForUpdates = () => fireEvent.click(updates().getByRole("button", { name: "Check for Updates" }));

  test("a check that finds nothing reads You're up to date; one that finds an update offers it", async () => {
    const check = deferred<typeof offer | null>();
    bridge.handle("updater.check", () => check.promise);
    render(<SettingsPage />);
    checkForUpdates();
    const busy = updates().getByRole("button", { name: "Checking..." });
    expect(busy).toHaveProperty("disabled", true);
    check.resolve(null);
    expect(await updates().findByText("You're up to date")).toBeTruthy();
    expect(updates().queryByRole("button", { name: "Download & Install" })).toBeNull();

    bridge.handle("updater.check", () => offer);
    checkForUpdates();
    expect(await updates().findByText("Update available: v0.0.9")).toBeTruthy();
    expect(updates().getByRole("button", { name: "Download & Install" })).toBeTruthy();
    expect(useUpdaterStore.getState()).toMatchObject({ updateAvailable: true, updateVersion: "0.0.9" });
  });

  test("an update found earlier is reported without asking the endpoint again", async () => {
    useUpdaterStore.setState({ updateAvailable: true, updateVersion: "0.1.0" });
    render(<SettingsPage />);
    checkForUpdates();
    expect(await updates().findByText("Update available: v0.1.0")).toBeTruthy();
    expect(bridge.callsOf("updater.check")).toEqual([]);
  });

  test("Download & Install asks the updater anew, installs and relaunches; a failure reads dev mode", async () => {
    bridge.handle("updater.check", () => offer);
    bridge.handle("updater.download_and_install", () => null);
    bridge.handle("process.restart", () => null);
    render(<SettingsPage />);
    checkForUpdates();
    fireEvent.click(await updates().findByRole("button", { name: "Download & Install" }));
    await waitFor(() => expect(bridge.callsOf("process.restart")).toHaveLength(1));
    expect(bridge.callsOf("updater.check")).toHaveLength(2);
    expect(bridge.callsOf("updater.download_and_install")).toEqual([{ rid: 3, onEvent: "" }]);

    bridge.handle("updater.download_and_install", () => {
      throw "The update package's signature does not verify";
    });
    fireEvent.click(updates().getByRole("button", { name: "Download & Install" }));
    expect(await updates().findByText("Update check unavailable in dev mode")).toBeTruthy();
    expect(bridge.callsOf("process.restart")).toHaveLength(1);
  });

  test("Logout signs the user out", () => {
    useAuthStore.setState({ isAuthenticated: true });
    render(<SettingsPage />);
    fireEvent.click(screen.getByRole("button", { name: "Logout" }));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });
});
