import { getCurrentWindow, invoke, listen } from "@orvik/api";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { apiBaseUrl } from "../lib/api";
import { tokenForCommand } from "./useAuthStore";
import { useToastStore } from "./useToastStore";

export interface InstalledProject {
  slug: string;
  version: string;
  /** The version folder: the install root, then the slug, then the version. */
  path: string;
  exePath?: string;
  launchCount: number;
  totalPlayTimeSeconds: number;
  /** ISO 8601 in UTC with milliseconds, e.g. 2026-01-02T03:04:05.678Z. */
  lastPlayedAt?: string;
}

export type DownloadStatus = "downloading" | "updating" | "done" | "error";

export interface ActiveDownload {
  slug: string;
  progress: number;
  speed: number;
  status: DownloadStatus;
  error?: string;
}

export type ProjectStatus =
  "running" | "downloading" | "updating" | "update_available" | "installed" | "not_installed";

export interface UpdateCheckResult {
  updateAvailable: boolean;
  [key: string]: unknown;
}

interface DownloadProgress {
  project_slug: string;
  downloaded: number;
  total: number;
  speed_bps: number;
}

interface LaunchAnswer {
  pid: number;
  success: boolean;
}

interface InstallsState {
  installedProjects: Record<string, InstalledProject>;
  activeDownloads: Record<string, ActiveDownload>;
  runningProjects: Record<string, number>;
  installDir: string;
  initInstallDir(): Promise<void>;
  startDownload(slug: string, version: string, token: string, installRoot?: string): Promise<void>;
  updateProject(slug: string, currentVersion: string, newVersion: string, token: string): Promise<void>;
  launchProject(slug: string): Promise<void>;
  /** Starts the repeating scan for running projects; a scanner already running is kept. */
  startProcessScanner(): void;
  stopProcessScanner(): void;
  uninstallProject(slug: string): Promise<void>;
  checkForUpdates(
    slug: string,
    currentVersion: string,
    latestVersion: string,
    token: string,
  ): Promise<UpdateCheckResult>;
}

export const DOWNLOADS_STORAGE_KEY = "orvik-downloads";
export const FALLBACK_INSTALL_DIR = "C:\\Users\\Public\\Orvik\\projects";
const FINISHED_ENTRY_LIFETIME_MS = 2000;
const PROCESS_WATCH_INTERVAL_MS = 3000;
const PROCESS_SCAN_INTERVAL_MS = 5000;

/** The percentage done, halves rounded up; 0 while the total is unknown. */
export function progressPercent(downloaded: number, total: number): number {
  return total === 0 ? 0 : Math.round((downloaded * 100) / total);
}

/** The install root of a version folder: two levels above it (root / slug / version). */
export function installRootOf(versionFolder: string): string {
  let root = versionFolder;
  for (let level = 0; level < 2; level++) {
    const cut = Math.max(root.lastIndexOf("/"), root.lastIndexOf("\\"));
    root = cut < 0 ? "" : root.slice(0, cut);
  }
  return root;
}

/** The executable's file name of each installed project that has one. */
export function executableNames(installed: Record<string, InstalledProject>): Record<string, string> {
  const names: Record<string, string> = {};
  for (const [slug, record] of Object.entries(installed)) {
    if (!record.exePath) continue;
    const name = record.exePath.replaceAll("\\", "/").split("/").pop();
    if (name) names[slug] = name;
  }
  return names;
}

/** The scanner's answer, except that a slug already running keeps the process id it had. */
export function mergeRunning(
  previous: Record<string, number>,
  scanned: Record<string, number>,
): Record<string, number> {
  const merged: Record<string, number> = {};
  for (const [slug, pid] of Object.entries(scanned))
    merged[slug] = Object.hasOwn(previous, slug) ? previous[slug] : pid;
  return merged;
}

/** The parts of the store that a project's status is read from. */
export type StatusSource = Pick<InstallsState, "installedProjects" | "activeDownloads" | "runningProjects">;

/**
 * A project's status: running, then a download or update under way, then installed (an update being
 * available when a latest version is given and differs), else not installed. A pure function of the
 * store's state, for selectors: `useInstallsStore((s) => getStatus(s, slug))`.
 */
export function getStatus(state: StatusSource, slug: string, latestVersion?: string): ProjectStatus {
  const { runningProjects, activeDownloads, installedProjects } = state;
  if (runningProjects[slug]) return "running";
  const entry = activeDownloads[slug];
  if (entry?.status === "downloading") return "downloading";
  if (entry?.status === "updating") return "updating";
  const installed = installedProjects[slug];
  if (!installed) return "not_installed";
  return latestVersion && latestVersion !== installed.version ? "update_available" : "installed";
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function sendDesktopNotification(title: string, body: string) {
  void import("@orvik/api/notification")
    .then(({ sendNotification }) => sendNotification({ title, body }))
    .catch(() => undefined);
}

function setTaskbarProgress(percent: number | null) {
  const state =
    percent === null
      ? { status: "none" as const }
      : { status: "normal" as const, progress: Math.round(percent) };
  void Promise.resolve()
    .then(() => getCurrentWindow().setProgressBar(state))
    .catch(() => undefined);
}

function addToast(message: string, type: "success" | "error") {
  useToastStore.getState().addToast(message, type);
}

async function findExecutable(dirPath: string): Promise<string | undefined> {
  try {
    const found = await invoke<string | null>("find_exe_in_dir", { dirPath });
    return found || undefined;
  } catch {
    return undefined;
  }
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const rest = { ...map };
  delete rest[key];
  return rest;
}

export const useInstallsStore = create<InstallsState>()(
  persist(
    (set, get) => {
      let scanner: ReturnType<typeof setInterval> | undefined;

      const setEntry = (entry: ActiveDownload) =>
        set((s) => ({ activeDownloads: { ...s.activeDownloads, [entry.slug]: entry } }));

      // A finished entry disappears after a while, unless a new download or update of the slug replaced it.
      const removeLater = (entry: ActiveDownload) => {
        setTimeout(() => {
          if (get().activeDownloads[entry.slug] !== entry) return;
          set((s) => ({ activeDownloads: without(s.activeDownloads, entry.slug) }));
        }, FINISHED_ENTRY_LIFETIME_MS);
      };

      /** Runs one download or update command with its progress listener around it. */
      const transfer = async (
        slug: string,
        status: "downloading" | "updating",
        run: () => Promise<string>,
      ): Promise<{ folder: string } | { error: string }> => {
        setEntry({ slug, progress: 0, speed: 0, status });
        let unlisten: (() => void) | undefined;
        try {
          unlisten = await listen<DownloadProgress>("download-progress", ({ payload }) => {
            if (payload.project_slug !== slug) return;
            const progress = progressPercent(payload.downloaded, payload.total);
            setEntry({ slug, progress, speed: payload.speed_bps, status });
            setTaskbarProgress(progress);
          });
          return { folder: await run() };
        } catch (error) {
          return { error: errorText(error) };
        } finally {
          unlisten?.();
        }
      };

      const finish = (slug: string) => {
        const done: ActiveDownload = { slug, progress: 100, speed: 0, status: "done" };
        setEntry(done);
        return done;
      };

      const fail = (slug: string, error: string) => {
        setEntry({ slug, progress: 0, speed: 0, status: "error", error });
        setTaskbarProgress(null);
      };

      return {
        installedProjects: {},
        activeDownloads: {},
        runningProjects: {},
        installDir: "",

        async initInstallDir() {
          if (get().installDir) return;
          try {
            set({ installDir: await invoke<string>("get_default_install_dir") });
          } catch {
            set({ installDir: FALLBACK_INSTALL_DIR });
          }
        },

        async startDownload(slug, version, token, installRoot) {
          const installDir = installRoot || get().installDir;
          const result = await transfer(slug, "downloading", async () =>
            invoke<string>("download_project", {
              apiUrl: apiBaseUrl,
              token: await tokenForCommand(token),
              projectSlug: slug,
              version,
              installDir,
            }),
          );
          if ("error" in result) {
            fail(slug, result.error);
            addToast(`Download failed: ${result.error}`, "error");
            return;
          }
          const exePath = await findExecutable(result.folder);
          const done = finish(slug);
          const record: InstalledProject = {
            slug,
            version,
            path: result.folder,
            launchCount: 0,
            totalPlayTimeSeconds: 0,
          };
          if (exePath) record.exePath = exePath;
          set((s) => ({ installedProjects: { ...s.installedProjects, [slug]: record } }));
          addToast(`Download complete: ${slug}`, "success");
          sendDesktopNotification("Download Complete", `${slug} has been installed successfully.`);
          setTaskbarProgress(null);
          removeLater(done);
        },

        async updateProject(slug, currentVersion, newVersion, token) {
          const installed = get().installedProjects[slug];
          const installDir = installed ? installRootOf(installed.path) : get().installDir;
          const result = await transfer(slug, "updating", async () =>
            invoke<string>("update_project", {
              apiUrl: apiBaseUrl,
              token: await tokenForCommand(token),
              projectSlug: slug,
              currentVersion,
              latestVersion: newVersion,
              installDir,
            }),
          );
          if ("error" in result) {
            fail(slug, result.error);
            addToast(`Update failed: ${result.error}`, "error");
            return;
          }
          const exePath = await findExecutable(result.folder);
          const done = finish(slug);
          set((s) => {
            const previous = s.installedProjects[slug];
            const record: InstalledProject = {
              slug,
              version: newVersion,
              path: result.folder,
              launchCount: previous?.launchCount ?? 0,
              totalPlayTimeSeconds: previous?.totalPlayTimeSeconds ?? 0,
            };
            if (exePath) record.exePath = exePath;
            if (previous?.lastPlayedAt) record.lastPlayedAt = previous.lastPlayedAt;
            return { installedProjects: { ...s.installedProjects, [slug]: record } };
          });
          addToast(`Update complete: ${slug}`, "success");
          sendDesktopNotification("Update Complete", `${slug} has been updated successfully.`);
          setTaskbarProgress(null);
          removeLater(done);
        },

        async launchProject(slug) {
          const record = get().installedProjects[slug];
          if (!record || Object.hasOwn(get().runningProjects, slug)) return;
          let answer: LaunchAnswer;
          try {
            answer = await invoke<LaunchAnswer>("launch_project", { exePath: record.exePath || record.path });
          } catch (error) {
            console.error("Failed to launch:", error);
            return;
          }
          if (!answer?.success) return;

          const startedAt = Date.now();
          const { pid } = answer;
          set((s) => {
            const current = s.installedProjects[slug];
            const installedProjects = current
              ? {
                  ...s.installedProjects,
                  [slug]: {
                    ...current,
                    launchCount: (current.launchCount ?? 0) + 1,
                    lastPlayedAt: new Date(startedAt).toISOString(),
                  },
                }
              : s.installedProjects;
            return { runningProjects: { ...s.runningProjects, [slug]: pid }, installedProjects };
          });

          const watch = setInterval(async () => {
            let running: boolean;
            try {
              running = await invoke<boolean>("is_process_running", { pid });
            } catch {
              clearInterval(watch);
              set((s) => ({ runningProjects: without(s.runningProjects, slug) }));
              return;
            }
            if (running) return;
            clearInterval(watch);
            const played = Math.floor((Date.now() - startedAt) / 1000);
            set((s) => {
              const current = s.installedProjects[slug];
              const runningProjects = without(s.runningProjects, slug);
              if (!current) return { runningProjects };
              const totalPlayTimeSeconds = (current.totalPlayTimeSeconds ?? 0) + played;
              return {
                runningProjects,
                installedProjects: { ...s.installedProjects, [slug]: { ...current, totalPlayTimeSeconds } },
              };
            });
          }, PROCESS_WATCH_INTERVAL_MS);
        },

        startProcessScanner() {
          if (scanner !== undefined) return;
          scanner = setInterval(async () => {
            const exeMap = executableNames(get().installedProjects);
            if (Object.keys(exeMap).length === 0) return;
            try {
              const scanned = await invoke<Record<string, number>>("scan_running_projects", { exeMap });
              set((s) => ({ runningProjects: mergeRunning(s.runningProjects, scanned ?? {}) }));
            } catch {
              // The next round tries again; until then the running map stays as it is.
            }
          }, PROCESS_SCAN_INTERVAL_MS);
        },

        stopProcessScanner() {
          clearInterval(scanner);
          scanner = undefined;
        },

        async uninstallProject(slug) {
          const record = get().installedProjects[slug];
          if (!record) return;
          try {
            await invoke("uninstall_project", { installPath: record.path });
          } catch {
            // The record goes either way: a half-removed folder is not worth keeping the project listed.
          }
          set((s) => ({ installedProjects: without(s.installedProjects, slug) }));
          addToast(`${slug} uninstalled`, "success");
        },

        async checkForUpdates(slug, currentVersion, latestVersion, token) {
          try {
            const text = await invoke<string>("check_update", {
              apiUrl: apiBaseUrl,
              token: await tokenForCommand(token),
              projectSlug: slug,
              currentVersion,
              latestVersion,
            });
            const result = JSON.parse(text);
            if (result === null || typeof result !== "object" || Array.isArray(result))
              return { updateAvailable: false };
            return result as UpdateCheckResult;
          } catch {
            return { updateAvailable: false };
          }
        },
      };
    },
    {
      name: DOWNLOADS_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ installedProjects: state.installedProjects, installDir: state.installDir }),
    },
  ),
);
