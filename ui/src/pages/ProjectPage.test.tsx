import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterAll, afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startApiServer } from "../test/apiServer";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { FakeImage } from "../test/fakeImage";

// The project answer comes from a real local server; the back end is a fake command bridge.
const server = await startApiServer();
vi.stubEnv("VITE_API_BASE_URL", server.baseUrl);
const { ProjectPage } = await import("./ProjectPage");
const { useInstallsStore } = await import("../stores/useInstallsStore");
const { useNavigationStore } = await import("../stores/useNavigationStore");
const { useAuthStore } = await import("../stores/useAuthStore");
const { useToastStore } = await import("../stores/useToastStore");
afterAll(() => server.close());

let bridge: FakeBridge;

const demo = {
  id: 1,
  slug: "demo",
  name: "Demo Game",
  description: "Line one\nLine two",
  category: "game",
  updatedAt: new Date().toISOString(),
};

function serve(latestVersion: unknown) {
  server.route = (request) =>
    request.path === "/api/projects/demo"
      ? { status: 200, body: { project: demo, latestVersion } }
      : { status: 404, body: { message: "Project not found" } };
}

function installed(fields: Record<string, unknown> = {}) {
  useInstallsStore.setState({
    installedProjects: {
      demo: {
        slug: "demo",
        version: "1.0",
        path: "C:\\Games\\Lib\\demo\\1.0",
        launchCount: 0,
        totalPlayTimeSeconds: 0,
        ...fields,
      },
    },
  });
}

async function openPage(slug = "demo") {
  useNavigationStore.setState({ currentPage: "project-detail", selectedProjectSlug: slug });
  render(<ProjectPage />);
  await waitFor(() => expect(screen.queryByTestId("project-loading")).toBeNull());
}

const fact = (label: string) => screen.getByText(label).nextElementSibling?.textContent;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle("get_directory_size", () => 0);
  useInstallsStore.setState({
    installedProjects: {},
    activeDownloads: {},
    runningProjects: {},
    installDir: "C:\\Games\\Lib",
  });
  useAuthStore.setState({ accessToken: "token-1" });
  serve({ version: "1.2", changelog: "", totalSize: 2048 });
});
afterEach(() => bridge.uninstall());

describe("the hero's cover", () => {
  beforeEach(() => vi.stubGlobal("Image", FakeImage));
  afterEach(() => vi.unstubAllGlobals());

  test.each([
    ["a cover that fits is drawn", "/covers/320x176.png", true],
    ["a cover too large to decode leaves the gradient", "/covers/16000x16000.png", false],
    ["a cover that does not load leaves the gradient", "/covers/broken.png", false],
  ])("%s", async (_case, coverImageUrl, drawn) => {
    server.route = () => ({
      status: 200,
      body: { project: { ...demo, coverImageUrl }, latestVersion: null },
    });
    await openPage();
    const hero = screen.getByTestId("hero");
    await new Promise((r) => setTimeout(r, 10));
    await waitFor(() => expect(hero.style.background.includes(coverImageUrl)).toBe(drawn));
    expect(hero.style.background).toContain("linear-gradient");
  });
});

describe("answers of the wrong shape, failures and hostile slugs", () => {
  test.each([
    ["a server error", () => ({ status: 500, body: {} }), "The project could not be loaded"],
    [
      "a project that is not an object",
      () => ({ status: 200, body: { project: "demo" } }),
      "The project could not be loaded",
    ],
    [
      "a dropped connection",
      (request: { destroy(): void }) => (request.destroy(), { status: 200 }),
      "Cannot reach the server",
    ],
  ])("%s is not called Project not found, and Retry asks again", async (_, answer, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    server.route = answer;
    await openPage();
    expect(screen.queryByText("Project not found")).toBeNull();
    expect(screen.getByRole("alert").textContent).toContain(text);
    serve({ version: "1.2", changelog: "", totalSize: 2048 });
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("heading", { name: "Demo Game" })).toBeTruthy();
    vi.restoreAllMocks();
  });

  test("fields of the wrong type take their fallbacks instead of breaking the page", async () => {
    server.route = () => ({
      status: 200,
      body: {
        project: { ...demo, name: "", description: 42, category: { x: 1 }, updatedAt: null },
        latestVersion: { version: "1.2", changelog: { text: "x" } },
      },
    });
    await openPage();
    expect(screen.getByRole("heading", { name: "demo" })).toBeTruthy();
    expect(screen.getByText("No description available.")).toBeTruthy();
    expect(fact("Size")).toBe("N/A");
    expect(fact("Updated")).toBe("N/A");
    expect(screen.queryByText("Changelog")).toBeNull();
  });

  test.each(["constructor", "__proto__", "toString"])(
    "the project %s shows no installed record",
    async (slug) => {
      server.route = () => ({ status: 200, body: { project: { ...demo, slug }, latestVersion: null } });
      await openPage(slug);
      expect(screen.getByRole("heading", { name: "Demo Game" })).toBeTruthy();
      expect(screen.queryByRole("button", { name: "Uninstall" })).toBeNull();
      expect(screen.queryByText("Play time")).toBeNull();
    },
  );
});

describe("showing a project", () => {
  test("an unknown project reads Project not found, and Back returns to the Library", async () => {
    await openPage("missing");
    expect(screen.getByText("Project not found")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(useNavigationStore.getState().currentPage).toBe("library");
  });

  test("a project not installed shows its facts and Install", async () => {
    await openPage();
    expect(screen.getByRole("heading", { name: "Demo Game" })).toBeTruthy();
    expect(fact("Version")).toBe("1.2");
    expect(fact("Size")).toBe("2 KB");
    expect(fact("Updated")).toBe("Just now");
    expect(screen.queryByText("Play time")).toBeNull();
    expect(screen.queryByText("Changelog")).toBeNull();
    expect(screen.getByRole("button", { name: "Install" })).toBeTruthy();
  });

  test.each([
    [0, "Never"],
    [1, "1 time"],
    [2, "2 times"],
  ])("%d launches read %s under Times played", async (launchCount, text) => {
    installed({
      launchCount,
      totalPlayTimeSeconds: 3600,
      lastPlayedAt: launchCount ? new Date().toISOString() : undefined,
    });
    bridge.handle("get_directory_size", () => 5 * 1024 * 1024);
    await openPage();
    expect(fact("Times played")).toBe(text);
    expect(fact("Play time")).toBe("1h 0m");
    expect(fact("Last played")).toBe(launchCount ? "Just now" : "Never");
    await waitFor(() => expect(fact("Size")).toBe("5 MB"));
    expect(bridge.callsOf("get_directory_size")[0]).toEqual({ dirPath: "C:\\Games\\Lib\\demo\\1.0" });
  });

  test("without a latest version: N/A, and an installed project updates to latest at once", async () => {
    serve(null);
    installed();
    bridge.handle("update_project", () => new Promise(() => {}));
    await openPage();
    expect(fact("Version")).toBe("N/A");
    expect(fact("Size")).toBe("N/A");
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(bridge.callsOf("update_project")[0]).toMatchObject({
      currentVersion: "1.0",
      latestVersion: "latest",
    });
    expect(await screen.findByText("Updating 0%")).toBeTruthy();
  });
});

describe("installing", () => {
  test("the dialog shows the version folder with slashes and hands the root on unchanged", async () => {
    bridge.handle("download_project", () => new Promise(() => {}));
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    const dialog = within(screen.getByRole("dialog", { name: "Install Demo Game" }));
    expect(dialog.getByTestId("install-location").textContent).toBe("C:/Games/Lib/demo/1.2");
    fireEvent.click(dialog.getByRole("button", { name: "Install" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await waitFor(() => expect(bridge.callsOf("download_project")).toHaveLength(1));
    expect(bridge.callsOf("download_project")[0]).toMatchObject({
      installDir: "C:\\Games\\Lib",
      version: "1.2",
      token: "token-1",
    });

    act(() =>
      bridge.emit("download-progress", { project_slug: "demo", downloaded: 1, total: 3, speed_bps: 1 }),
    );
    expect(screen.getByRole("progressbar").textContent).toBe("33%");
  });

  test("Browse picks another root for this install only; a cancelled picker changes nothing", async () => {
    bridge.handle("download_project", () => new Promise(() => {}));
    const picks: (string | null)[] = [null, "D:\\Apps"];
    bridge.handle("dialog.open", () => picks.shift());
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.click(dialog.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(bridge.callsOf("dialog.open")).toHaveLength(1));
    expect(bridge.callsOf("dialog.open")[0]).toEqual({
      options: { directory: true, defaultPath: "C:/Games/Lib/demo/1.2" },
    });
    expect(dialog.getByTestId("install-location").textContent).toBe("C:/Games/Lib/demo/1.2");
    fireEvent.click(dialog.getByRole("button", { name: "Browse" }));
    await waitFor(() => expect(dialog.getByTestId("install-location").textContent).toBe("D:/Apps/demo/1.2"));
    fireEvent.click(dialog.getByRole("button", { name: "Install" }));
    await waitFor(() => expect(bridge.callsOf("download_project")[0]?.installDir).toBe("D:\\Apps"));
    expect(useInstallsStore.getState().installDir).toBe("C:\\Games\\Lib");
  });
});

describe("starting without an access token", () => {
  const confirmIn = (dialog: string, button: string) => () =>
    fireEvent.click(
      within(screen.getByRole("dialog", { name: dialog })).getByRole("button", { name: button }),
    );
  test.each([
    {
      start: "Install",
      changelog: "",
      confirm: confirmIn("Install Demo Game", "Install"),
      failed: "Download",
    },
    { start: "Update", changelog: "", confirm: () => {}, failed: "Update" },
    {
      start: "Update",
      changelog: "Fixes",
      confirm: confirmIn("Update to 1.2", "Update Now"),
      failed: "Update",
    },
  ])(
    "$start with the change log '$changelog' starts nothing and says why",
    async ({ start, changelog, confirm, failed }) => {
      serve({ version: "1.2", changelog, totalSize: 10 });
      if (start === "Update") installed();
      useAuthStore.setState({ accessToken: null });
      useToastStore.setState({ toasts: [] });
      await openPage();
      fireEvent.click(screen.getByRole("button", { name: start }));
      confirm();
      expect(screen.queryByRole("dialog")).toBeNull();
      await waitFor(() =>
        expect(useToastStore.getState().toasts).toMatchObject([
          { message: `${failed} failed: Not signed in`, type: "error" },
        ]),
      );
      expect(bridge.callsOf("event.listen")).toEqual([]);
    },
  );
});

describe("playing, updating and removing", () => {
  test("Play launches and the button reads Playing... while it runs", async () => {
    installed({ version: "1.2", exePath: "C:\\Games\\Lib\\demo\\1.2\\demo.exe" });
    bridge.handle("launch_project", () => ({ pid: 9, success: true }));
    bridge.handle("is_process_running", () => true);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Play" }));
    expect(await screen.findByRole("button", { name: "Playing..." })).toHaveProperty("disabled", true);
  });

  test("Update with a change log asks through its dialog first", async () => {
    serve({ version: "1.2", changelog: "Faster\nFixes", totalSize: 10 });
    installed();
    bridge.handle("update_project", () => new Promise(() => {}));
    await openPage();
    expect(screen.getByText("Changelog")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Update" }));
    const dialog = within(screen.getByRole("dialog", { name: "Update to 1.2" }));
    expect(dialog.getByText(/Faster/).textContent).toBe("Faster\nFixes");
    fireEvent.click(dialog.getByRole("button", { name: "Update Now" }));
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(bridge.callsOf("update_project")[0]).toMatchObject({
      currentVersion: "1.0",
      latestVersion: "1.2",
      installDir: "C:\\Games\\Lib",
    });
    // Removing the files under a running update is not offered.
    await screen.findByRole("progressbar");
    expect(screen.queryByRole("button", { name: "Uninstall" })).toBeNull();
  });

  test("Uninstall asks, removes the project and returns to the Library", async () => {
    installed({ version: "1.2" });
    bridge.handle("uninstall_project", () => true);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Uninstall" }));
    const dialog = within(screen.getByRole("dialog", { name: "Uninstall Project" }));
    expect(dialog.getByText(/^Are you sure you want to uninstall/).textContent).toBe(
      "Are you sure you want to uninstall Demo Game? This will remove all local files.",
    );
    fireEvent.click(dialog.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Uninstall" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Uninstall" }));
    expect(useNavigationStore.getState().currentPage).toBe("library");
    await waitFor(() => expect(useInstallsStore.getState().installedProjects).toEqual({}));
  });

  test("a click on the backdrop closes a dialog, a click inside does not", async () => {
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    fireEvent.click(screen.getByRole("dialog"));
    expect(screen.getByRole("dialog")).toBeTruthy();
    fireEvent.click(screen.getByTestId("modal-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
