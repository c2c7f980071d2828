import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { apiBaseUrl } from "../lib/api";
import { deferred, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import {
  DOWNLOADS_STORAGE_KEY,
  FALLBACK_INSTALL_DIR,
  getStatus,
  installRootOf,
  NO_PROGRAM_TEXT,
  useInstallsStore,
  type InstalledProject,
  type PendingTransfer,
} from "./useInstallsStore";
import { useToastStore } from "./useToastStore";

let bridge: FakeBridge;

const installs = () => useInstallsStore.getState();
const toasts = () => useToastStore.getState().toasts.map(({ message, type }) => ({ message, type }));
const progressEvent = (slug: string, downloaded: number, total: number, speed = 0) => ({
  project_slug: slug,
  downloaded,
  total,
  speed_bps: speed,
});

function record(slug: string, fields: Partial<InstalledProject> = {}): InstalledProject {
  return {
    slug,
    version: "1.0.0",
    path: `D:\\Games\\${slug}\\1.0.0`,
    launchCount: 0,
    totalPlayTimeSeconds: 0,
    ...fields,
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  bridge = installFakeBridge();
  useInstallsStore.setState(useInstallsStore.getInitialState(), true);
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  installs().stopProcessScanner();
  bridge.uninstall();
  vi.useRealTimers();
});

test.each([
  ["D:\\Games\\demo\\1.2.0", "D:\\Games"],
  ["/home/ana/.local/share/Orvik/projects/demo/1.2.0", "/home/ana/.local/share/Orvik/projects"],
])("the install root of %s is %s", (path, root) => expect(installRootOf(path)).toBe(root));

describe("installing", () => {
  test("progress of its own slug, then the record, the reports and the entry's removal after 2000 ms", async () => {
    const answer = deferred<string>();
    bridge.handle("download_project", () => answer.promise);
    bridge.handle("find_exe_in_dir", () => "D:\\Games\\demo\\1.2.0\\demo.exe");
    useInstallsStore.setState({ installDir: "C:\\Default" });

    const done = installs().startDownload("demo", "1.2.0", "token-1", "D:\\Games");
    await vi.waitFor(() => expect(bridge.callsOf("download_project")).toHaveLength(1));
    expect(bridge.callsOf("download_project")[0]).toEqual({
      apiUrl: apiBaseUrl,
      token: "token-1",
      projectSlug: "demo",
      version: "1.2.0",
      installDir: "D:\\Games",
    });
    expect(installs().activeDownloads.demo).toEqual({
      slug: "demo",
      progress: 0,
      speed: 0,
      status: "downloading",
    });

    bridge.emit("download-progress", progressEvent("demo", 5, 0));
    expect(installs().activeDownloads.demo.progress).toBe(0);
    bridge.emit("download-progress", progressEvent("demo", 1, 200, 4096));
    expect(installs().activeDownloads.demo).toEqual({
      slug: "demo",
      progress: 1,
      speed: 4096,
      status: "downloading",
    });
    bridge.emit("download-progress", progressEvent("other", 200, 200));
    expect(installs().activeDownloads.demo.progress).toBe(1);
    expect(installs().activeDownloads.other).toBeUndefined();

    answer.resolve("D:\\Games\\demo\\1.2.0");
    await done;
    expect(installs().installedProjects.demo).toEqual({
      slug: "demo",
      version: "1.2.0",
      path: "D:\\Games\\demo\\1.2.0",
      exePath: "D:\\Games\\demo\\1.2.0\\demo.exe",
      launchCount: 0,
      totalPlayTimeSeconds: 0,
    });
    expect(installs().activeDownloads.demo).toEqual({
      slug: "demo",
      progress: 100,
      speed: 0,
      status: "done",
    });
    expect(toasts()).toEqual([{ message: "Download complete: demo", type: "success" }]);
    const taskbar = bridge.callsOf("window.set_progress_bar").map((c) => c.value);
    expect(taskbar).toEqual([
      { status: "normal", progress: 0 },
      { status: "normal", progress: 1 },
      { status: "none" },
    ]);
    expect(bridge.callsOf("event.unlisten")).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(1999);
    expect(installs().activeDownloads.demo).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(installs().activeDownloads.demo).toBeUndefined();
    await vi.waitFor(() =>
      expect(bridge.callsOf("notification.notify")).toEqual([
        { options: { title: "Download Complete", body: "demo has been installed successfully." } },
      ]),
    );
  });

  test("without a picked folder the store's install root is passed, and no executable leaves exePath out", async () => {
    bridge.handle("download_project", () => "/opt/orvik/demo/1.0");
    bridge.handle("find_exe_in_dir", () => {
      throw "no executable";
    });
    useInstallsStore.setState({ installDir: "/opt/orvik" });
    await installs().startDownload("demo", "1.0", "t");
    expect(bridge.callsOf("download_project")[0].installDir).toBe("/opt/orvik");
    expect(installs().installedProjects.demo).not.toHaveProperty("exePath");
  });

  test("a failure keeps the error entry, toasts its text and clears the taskbar", async () => {
    bridge.handle("download_project", () => {
      throw "HTTP status client error (404 Not Found) for url (http://127.0.0.1/x)";
    });
    await installs().startDownload("demo", "1.0", "t", "D:\\Games");
    const text = "HTTP status client error (404 Not Found) for url (http://127.0.0.1/x)";
    expect(installs().activeDownloads.demo).toEqual({
      slug: "demo",
      progress: 0,
      speed: 0,
      status: "error",
      error: text,
    });
    expect(installs().installedProjects.demo).toBeUndefined();
    expect(toasts()).toEqual([{ message: `Download failed: ${text}`, type: "error" }]);
    expect(bridge.callsOf("window.set_progress_bar").at(-1)?.value).toEqual({ status: "none" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(installs().activeDownloads.demo.status).toBe("error");
  });

  test("re-installing resets the counts; a new download within 2000 ms keeps its entry", async () => {
    useInstallsStore.setState({
      installedProjects: {
        demo: record("demo", { launchCount: 4, totalPlayTimeSeconds: 90, lastPlayedAt: "x" }),
      },
    });
    bridge.handle("download_project", () => "D:\\Games\\demo\\1.0.0");
    bridge.handle("find_exe_in_dir", () => null);
    await installs().startDownload("demo", "1.0.0", "t", "D:\\Games");
    expect(installs().installedProjects.demo).toEqual(record("demo"));

    await vi.advanceTimersByTimeAsync(1000);
    const second = deferred<string>();
    bridge.handle("download_project", () => second.promise);
    void installs().startDownload("demo", "1.0.0", "t", "D:\\Games");
    await vi.advanceTimersByTimeAsync(1500);
    expect(installs().activeDownloads.demo?.status).toBe("downloading");
    second.resolve("D:\\Games\\demo\\1.0.0");
  });
});

describe("updating", () => {
  test("runs under the record's own root, keeps the counts and points into the new folder", async () => {
    useInstallsStore.setState({
      installDir: "C:\\Elsewhere",
      installedProjects: {
        demo: record("demo", {
          exePath: "D:\\Games\\demo\\1.0.0\\demo.exe",
          launchCount: 3,
          totalPlayTimeSeconds: 75,
          lastPlayedAt: "2026-01-02T03:04:05.678Z",
        }),
      },
    });
    const answer = deferred<string>();
    bridge.handle("update_project", () => answer.promise);
    bridge.handle("find_exe_in_dir", ({ dirPath }) => `${dirPath}\\demo.exe`);

    const done = installs().updateProject("demo", "1.0.0", "1.1.0", "t");
    await vi.waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(bridge.callsOf("update_project")[0]).toEqual({
      apiUrl: apiBaseUrl,
      token: "t",
      projectSlug: "demo",
      currentVersion: "1.0.0",
      latestVersion: "1.1.0",
      installDir: "D:\\Games",
    });
    expect(getStatus(installs(), "demo")).toBe("updating");
    bridge.emit("download-progress", progressEvent("demo", 50, 100));
    expect(installs().activeDownloads.demo).toMatchObject({ progress: 50, status: "updating" });

    answer.resolve("D:\\Games\\demo\\1.1.0");
    await done;
    expect(installs().installedProjects.demo).toEqual({
      slug: "demo",
      version: "1.1.0",
      path: "D:\\Games\\demo\\1.1.0",
      exePath: "D:\\Games\\demo\\1.1.0\\demo.exe",
      launchCount: 3,
      totalPlayTimeSeconds: 75,
      lastPlayedAt: "2026-01-02T03:04:05.678Z",
    });
    expect(toasts()).toEqual([{ message: "Update complete: demo", type: "success" }]);
    await vi.waitFor(() =>
      expect(bridge.callsOf("notification.notify")[0]).toEqual({
        options: { title: "Update Complete", body: "demo has been updated successfully." },
      }),
    );
  });

  test("a failed update keeps the old version and reports the text", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo") } });
    bridge.handle("update_project", () => {
      throw "disk full";
    });
    await installs().updateProject("demo", "1.0.0", "1.1.0", "t");
    expect(installs().installedProjects.demo.version).toBe("1.0.0");
    expect(installs().activeDownloads.demo).toMatchObject({ status: "error", error: "disk full" });
    expect(toasts()).toEqual([{ message: "Update failed: disk full", type: "error" }]);
  });
});

describe("launching", () => {
  function processExitsAfter(ms: number) {
    const started = Date.now();
    bridge.handle("launch_project", () => ({ pid: 4242, success: true }));
    bridge.handle("is_process_running", () => Date.now() - started < ms);
  }

  test("play time counts to the first check that finds the process gone", async () => {
    vi.setSystemTime(new Date("2026-05-01T10:00:00.123Z"));
    useInstallsStore.setState({
      installedProjects: {
        demo: record("demo", {
          exePath: "D:\\Games\\demo\\1.0.0\\demo.exe",
          launchCount: 1,
          totalPlayTimeSeconds: 10,
        }),
      },
    });
    processExitsAfter(4000);

    await installs().launchProject("demo");
    expect(bridge.callsOf("launch_project")).toEqual([{ exePath: "D:\\Games\\demo\\1.0.0\\demo.exe" }]);
    expect(installs().runningProjects).toEqual({ demo: 4242 });
    expect(installs().installedProjects.demo).toMatchObject({
      launchCount: 2,
      lastPlayedAt: "2026-05-01T10:00:00.123Z",
    });
    expect(getStatus(installs(), "demo")).toBe("running");

    await installs().launchProject("demo");
    expect(bridge.callsOf("launch_project")).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(3000);
    expect(installs().runningProjects).toEqual({ demo: 4242 });
    await vi.advanceTimersByTimeAsync(3000);
    expect(installs().runningProjects).toEqual({});
    expect(installs().installedProjects.demo.totalPlayTimeSeconds).toBe(16);
    await vi.advanceTimersByTimeAsync(9000);
    expect(bridge.callsOf("is_process_running")).toHaveLength(2);
  });

  test("a project uninstalled while it runs does not come back when it exits", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo", { exePath: "D:\\demo.exe" }) } });
    processExitsAfter(1000);
    bridge.handle("uninstall_project", () => true);
    await installs().launchProject("demo");
    expect(bridge.callsOf("launch_project")).toEqual([{ exePath: "D:\\demo.exe" }]);
    await installs().uninstallProject("demo");
    await vi.advanceTimersByTimeAsync(3000);
    expect(installs().runningProjects).toEqual({});
    expect(installs().installedProjects).toEqual({});
  });

  test("a failed watch ends without play time; a failed launch changes nothing and says so", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo", { exePath: "D:\\demo.exe" }) } });
    bridge.handle("launch_project", () => ({ pid: 7, success: true }));
    bridge.handle("is_process_running", () => {
      throw "no such process";
    });
    await installs().launchProject("demo");
    await vi.advanceTimersByTimeAsync(3000);
    expect(installs().runningProjects).toEqual({});
    expect(installs().installedProjects.demo.totalPlayTimeSeconds).toBe(0);

    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const before = installs().installedProjects.demo;
    for (const [error, toast] of [
      ["not an executable", "Failed to launch: not an executable"],
      [
        "Failed to launch: No such file or directory (os error 2)",
        "Failed to launch: No such file or directory (os error 2)",
      ],
    ]) {
      bridge.handle("launch_project", () => {
        throw error;
      });
      useToastStore.setState({ toasts: [] });
      await installs().launchProject("demo");
      expect(consoleError).toHaveBeenCalledWith("Failed to launch:", error);
      expect(toasts()).toEqual([{ message: toast, type: "error" }]);
    }
    expect(installs().installedProjects.demo).toBe(before);
    expect(installs().runningProjects).toEqual({});
  });

  test("a project with no program says so and starts nothing", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo") } });
    await installs().launchProject("demo");
    expect(bridge.callsOf("launch_project")).toEqual([]);
    expect(toasts()).toEqual([{ message: NO_PROGRAM_TEXT, type: "error" }]);
    expect(NO_PROGRAM_TEXT).toBe("No program to start in this project");
  });

  // Wine's first start builds a prefix, and the scan finds no `.exe` name meanwhile.
  test("while the launched process lives the project runs whatever the scan says, and counts once", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo", { exePath: "D:\\demo.exe" }) } });
    let alive = true;
    bridge.handle("launch_project", () => ({ pid: 31, success: true }));
    bridge.handle("is_process_running", () => alive);
    bridge.handle("scan_running_projects", () => ({}));
    installs().startProcessScanner();

    await Promise.all([installs().launchProject("demo"), installs().launchProject("demo")]);
    await vi.advanceTimersByTimeAsync(20000);
    expect(bridge.callsOf("scan_running_projects").length).toBeGreaterThanOrEqual(4);
    expect(getStatus(installs(), "demo")).toBe("running");
    await installs().launchProject("demo");
    expect(bridge.callsOf("launch_project")).toHaveLength(1);

    alive = false; // at 20 s: the watch's check at 21 s finds it gone
    await vi.advanceTimersByTimeAsync(3000);
    expect(getStatus(installs(), "demo")).toBe("installed");
    expect(installs().installedProjects.demo).toMatchObject({ launchCount: 1, totalPlayTimeSeconds: 21 });
    await vi.advanceTimersByTimeAsync(10000);
    expect(installs().installedProjects.demo.totalPlayTimeSeconds).toBe(21);
    expect(installs().runningProjects).toEqual({});
  });
});

describe("the process scanner", () => {
  test("sends executable names every 5000 ms and keeps the ids the watch set", async () => {
    useInstallsStore.setState({
      installedProjects: {
        a: record("a", { exePath: "C:\\Games\\a\\1\\run.exe" }),
        b: record("b", { exePath: "/opt/b/1/b.bin" }),
        c: record("c"),
      },
      runningProjects: { a: 11, gone: 99 },
    });
    let answer: Record<string, number> = { a: 500, b: 600 };
    bridge.handle("scan_running_projects", () => answer);

    installs().startProcessScanner();
    await vi.advanceTimersByTimeAsync(4999);
    expect(bridge.callsOf("scan_running_projects")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("scan_running_projects")).toEqual([{ exeMap: { a: "run.exe", b: "b.bin" } }]);
    expect(installs().runningProjects).toEqual({ a: 11, b: 600 });

    bridge.handle("scan_running_projects", () => {
      throw "scan failed";
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(installs().runningProjects).toEqual({ a: 11, b: 600 });

    answer = {};
    bridge.handle("scan_running_projects", () => answer);
    await vi.advanceTimersByTimeAsync(5000);
    expect(installs().runningProjects).toEqual({});
  });

  test("with no executable known it sends nothing", async () => {
    useInstallsStore.setState({ installedProjects: { c: record("c") } });
    installs().startProcessScanner();
    await vi.advanceTimersByTimeAsync(15000);
    expect(bridge.callsOf("scan_running_projects")).toHaveLength(0);
  });

  test("starting it twice runs one scanner, and a stopped scanner sends nothing more", async () => {
    useInstallsStore.setState({ installedProjects: { a: record("a", { exePath: "/opt/a/a.bin" }) } });
    bridge.handle("scan_running_projects", () => ({}));
    installs().startProcessScanner();
    installs().startProcessScanner();
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.callsOf("scan_running_projects")).toHaveLength(2);

    installs().stopProcessScanner();
    await vi.advanceTimersByTimeAsync(10000);
    expect(bridge.callsOf("scan_running_projects")).toHaveLength(2);
    installs().startProcessScanner();
    await vi.advanceTimersByTimeAsync(5000);
    expect(bridge.callsOf("scan_running_projects")).toHaveLength(3);
  });
});

describe("status", () => {
  test.each([
    ["running wins over everything", { runningProjects: { demo: 5 } }, undefined, "running"],
    ["a zero process id does not count", { runningProjects: { demo: 0 } }, undefined, "installed"],
    [
      "downloading",
      { activeDownloads: { demo: { slug: "demo", progress: 3, speed: 0, status: "downloading" } } },
      undefined,
      "downloading",
    ],
    [
      "updating",
      { activeDownloads: { demo: { slug: "demo", progress: 3, speed: 0, status: "updating" } } },
      "2.0",
      "updating",
    ],
    [
      "a done entry is no status",
      { activeDownloads: { demo: { slug: "demo", progress: 100, speed: 0, status: "done" } } },
      undefined,
      "installed",
    ],
    ["a different older latest version", {}, "1.9", "update_available"],
    ["the same latest version", {}, "2.0", "installed"],
    ["an empty latest version", {}, "", "installed"],
  ] as const)("%s", (_, state, latest, status) => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo", { version: "2.0" }) }, ...state });
    expect(getStatus(installs(), "demo", latest)).toBe(status);
  });

  test("not installed", () => {
    expect(getStatus(installs(), "nothing", "1.0")).toBe("not_installed");
    const entry = { slug: "nothing", progress: 0, speed: 0, status: "error" as const, error: "x" };
    useInstallsStore.setState({ activeDownloads: { nothing: entry } });
    expect(getStatus(installs(), "nothing")).toBe("not_installed");
  });
});

describe("install root, removal, update check and saving", () => {
  test("the install root is asked once, with a fixed fallback on failure", async () => {
    bridge.handle("get_default_install_dir", () => {
      throw "no home";
    });
    await installs().initInstallDir();
    expect(installs().installDir).toBe(FALLBACK_INSTALL_DIR);
    expect(FALLBACK_INSTALL_DIR).toBe("C:\\Users\\Public\\Orvik\\projects");
    bridge.handle("get_default_install_dir", () => "/home/ana/.local/share/Orvik/projects");
    await installs().initInstallDir();
    expect(bridge.callsOf("get_default_install_dir")).toHaveLength(1);
  });

  test("a failed uninstall keeps the record and shows the error; a done one toasts", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo") }, runningProjects: { demo: 3 } });
    bridge.handle("uninstall_project", () => {
      throw "Failed to uninstall: Permission denied (os error 13)";
    });
    await installs().uninstallProject("demo");
    expect(bridge.callsOf("uninstall_project")).toEqual([{ installPath: "D:\\Games\\demo\\1.0.0" }]);
    expect(installs().installedProjects).toEqual({ demo: record("demo") });
    expect(toasts()).toEqual([
      { message: "Failed to uninstall: Permission denied (os error 13)", type: "error" },
    ]);

    useToastStore.setState({ toasts: [] });
    bridge.handle("uninstall_project", () => true);
    await installs().uninstallProject("demo");
    expect(installs().installedProjects).toEqual({});
    expect(installs().runningProjects).toEqual({ demo: 3 });
    expect(toasts()).toEqual([{ message: "demo uninstalled", type: "success" }]);
    await installs().uninstallProject("demo");
    expect(bridge.callsOf("uninstall_project")).toHaveLength(2);
  });

  test("the update check reads the answer's JSON text, and any failure reads as no update", async () => {
    bridge.handle("check_update", () => '{"hasDiff":true,"updateAvailable":true}');
    expect(await installs().checkForUpdates("demo", "1.0", "1.1", "t")).toEqual({
      hasDiff: true,
      updateAvailable: true,
    });
    expect(bridge.callsOf("check_update")[0]).toEqual({
      apiUrl: apiBaseUrl,
      token: "t",
      projectSlug: "demo",
      currentVersion: "1.0",
      latestVersion: "1.1",
    });
    bridge.handle("check_update", () => "not json");
    expect(await installs().checkForUpdates("demo", "1.0", "1.1", "t")).toEqual({ updateAvailable: false });
    bridge.handle("check_update", () => {
      throw "offline";
    });
    expect(await installs().checkForUpdates("demo", "1.0", "1.1", "t")).toEqual({ updateAvailable: false });
  });

  test("only the records, the install root and the pending transfers are saved", () => {
    useInstallsStore.setState({
      installDir: "/opt/orvik",
      installedProjects: { demo: record("demo") },
      runningProjects: { demo: 1 },
      activeDownloads: { demo: { slug: "demo", progress: 1, speed: 0, status: "downloading" } },
    });
    expect(JSON.parse(localStorage.getItem("orvik-downloads")!)).toEqual({
      state: { installDir: "/opt/orvik", installedProjects: { demo: record("demo") }, pendingTransfers: {} },
      version: 0,
    });
  });
});

describe("one transfer per project, and the record it leaves", () => {
  test("while an update runs, Uninstall and a second update do nothing; the update then records", async () => {
    useInstallsStore.setState({ installedProjects: { demo: record("demo") } });
    const answer = deferred<string>();
    bridge.handle("update_project", () => answer.promise);
    bridge.handle("find_exe_in_dir", () => null);
    bridge.handle("uninstall_project", () => true);

    const first = installs().updateProject("demo", "1.0.0", "1.1.0", "t");
    await vi.waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    await installs().updateProject("demo", "1.0.0", "1.1.0", "t");
    await installs().uninstallProject("demo");
    expect(bridge.callsOf("update_project")).toHaveLength(1);
    expect(bridge.callsOf("uninstall_project")).toEqual([]);

    answer.resolve("D:\\Games\\demo\\1.1.0");
    await first;
    expect(installs().installedProjects.demo).toMatchObject({
      version: "1.1.0",
      path: "D:\\Games\\demo\\1.1.0",
    });
  });

  test("the intent is saved before the call and cleared in the write that records the outcome", async () => {
    const saved = () => JSON.parse(localStorage.getItem(DOWNLOADS_STORAGE_KEY)!).state;
    useInstallsStore.setState({ installedProjects: { demo: record("demo") } });
    bridge.handle("find_exe_in_dir", () => null);
    for (const outcome of ["resolve", "reject"] as const) {
      const answer = deferred<string>();
      bridge.handle("update_project", () => {
        // What a kill at this moment would leave for the next start.
        expect(saved().pendingTransfers).toEqual({
          demo: { kind: "update", installDir: "D:\\Games", version: "1.1.0", currentVersion: "1.0.0" },
        });
        return answer.promise;
      });
      const callsBefore = bridge.callsOf("update_project").length;
      const update = installs().updateProject("demo", "1.0.0", "1.1.0", "t");
      // This round's call, not the last round's: an answer settled before the store waits on it
      // would be a rejection nobody handles.
      await vi.waitFor(() => expect(bridge.callsOf("update_project").length).toBe(callsBefore + 1));
      if (outcome === "resolve") answer.resolve("D:\\Games\\demo\\1.1.0");
      else answer.reject("disk full");
      await update;
      expect(saved().pendingTransfers).toEqual({});
      expect(saved().installedProjects.demo.version).toBe("1.1.0");
      await vi.advanceTimersByTimeAsync(2000);
    }
  });
});

describe("settling transfers that an earlier page left unfinished", () => {
  /** Folders on a pretend disk: find_exe_in_dir and uninstall_project answer from it. */
  function fakeDisk(folders: Record<string, string | null | undefined>) {
    const disk = new Map(Object.entries(folders));
    bridge.handle("find_exe_in_dir", ({ dirPath }) => {
      const path = String(dirPath);
      if (!disk.has(path)) throw `Directory not found: ${path}`;
      const exe = disk.get(path);
      if (!exe) throw `No .exe found in ${path}`;
      return exe;
    });
    bridge.handle("uninstall_project", ({ installPath }) => disk.delete(String(installPath)) || true);
    return disk;
  }
  const update: PendingTransfer = { kind: "update", installDir: "/g", version: "1.1", currentVersion: "1.0" };
  const download: PendingTransfer = { kind: "download", installDir: "/g", version: "1.0" };
  const old = record("demo", {
    version: "1.0",
    path: "/g/demo/1.0",
    exePath: "/g/demo/1.0/a.exe",
    launchCount: 2,
  });

  test.each([
    {
      name: "an update killed before its commit keeps the old version and drops the new folder",
      pending: update,
      before: { "/g/demo/1.0": "/g/demo/1.0/a.exe", "/g/demo/1.1": null },
      record: old,
      after: ["/g/demo/1.0"],
      expected: old,
    },
    {
      name: "an update killed after its commit becomes the record, and the renamed old folder goes",
      pending: update,
      before: { "/g/demo/1.1": "/g/demo/1.1/b.exe", "/g/demo/.removing-1.0": null },
      record: old,
      after: ["/g/demo/1.1"],
      expected: { ...old, version: "1.1", path: "/g/demo/1.1", exePath: "/g/demo/1.1/b.exe" },
    },
    {
      name: "an update with neither folder left drops the record",
      pending: update,
      before: {},
      record: old,
      after: [],
      expected: undefined,
    },
    {
      name: "an unfinished download is undone",
      pending: download,
      before: { "/g/demo/1.0": "/g/demo/1.0/a.exe" },
      record: undefined,
      after: [],
      expected: undefined,
    },
  ])("$name", async ({ pending, before, record: saved, after, expected }) => {
    const disk = fakeDisk(before);
    useInstallsStore.setState({
      installedProjects: saved ? { demo: saved } : {},
      pendingTransfers: { demo: pending },
    });
    vi.spyOn(console, "info").mockImplementation(() => {});
    await installs().settleInterruptedTransfers();
    expect([...disk.keys()]).toEqual(after);
    expect(installs().installedProjects.demo).toEqual(expected);
    expect(installs().pendingTransfers).toEqual({});
  });

  test("a leftover that cannot be removed keeps the intent for the next start", async () => {
    fakeDisk({ "/g/demo/1.0": null });
    bridge.handle("uninstall_project", () => {
      throw "Failed to uninstall: Permission denied (os error 13)";
    });
    useInstallsStore.setState({ pendingTransfers: { demo: download } });
    vi.spyOn(console, "info").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    await installs().settleInterruptedTransfers();
    expect(installs().pendingTransfers).toEqual({ demo: download });
    expect(installs().installedProjects).toEqual({});
  });

  test("a transfer started meanwhile waits for the settling", async () => {
    const removal = deferred<boolean>();
    fakeDisk({ "/g/demo/1.0": null });
    bridge.handle("uninstall_project", () => removal.promise);
    bridge.handle("download_project", () => "/g/demo/1.0");
    useInstallsStore.setState({ pendingTransfers: { demo: download } });
    vi.spyOn(console, "info").mockImplementation(() => {});

    const settled = installs().settleInterruptedTransfers();
    const install = installs().startDownload("demo", "1.0", "t", "/g");
    await vi.advanceTimersByTimeAsync(100);
    expect(bridge.callsOf("download_project")).toHaveLength(0);
    removal.resolve(true);
    await settled;
    await install;
    expect(bridge.callsOf("download_project")).toHaveLength(1);
    expect(installs().installedProjects.demo?.path).toBe("/g/demo/1.0");
    expect(bridge.callsOf("uninstall_project")).toHaveLength(1);
  });
});

describe("slugs that name object members", () => {
  test.each(["constructor", "__proto__", "toString", "hasOwnProperty"])(
    "%s installs, plays, is saved and uninstalls like any other",
    async (slug) => {
      expect(getStatus(installs(), slug, "1.0")).toBe("not_installed");
      bridge.handle("download_project", () => `/g/${slug}/1.0`);
      bridge.handle("find_exe_in_dir", () => `/g/${slug}/1.0/run.exe`);
      await installs().startDownload(slug, "1.0", "t", "/g");
      expect(getStatus(installs(), slug, "1.0")).toBe("installed");
      expect(Object.hasOwn(installs().installedProjects, slug)).toBe(true);
      expect(Object.getPrototypeOf(installs().installedProjects)).toBe(Object.prototype);

      const saved = localStorage.getItem(DOWNLOADS_STORAGE_KEY)!;
      useInstallsStore.setState(useInstallsStore.getInitialState(), true);
      localStorage.setItem(DOWNLOADS_STORAGE_KEY, saved);
      await useInstallsStore.persist.rehydrate();
      expect(Object.hasOwn(installs().installedProjects, slug)).toBe(true);

      bridge.handle("launch_project", () => ({ pid: 9, success: true }));
      await installs().launchProject(slug);
      expect(getStatus(installs(), slug)).toBe("running");

      bridge.handle("uninstall_project", () => true);
      await installs().uninstallProject(slug);
      expect(Object.keys(installs().installedProjects)).toEqual([]);
      expect(toasts().at(-1)).toEqual({ message: `${slug} uninstalled`, type: "success" });
    },
  );
});
