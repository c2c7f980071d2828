import { getCurrentWindow, listen } from "@orvik/api";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { apiBaseUrl } from "../lib/api";
import * as commands from "../lib/commands";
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

/**
 * A download or update as the page is about to hand it to the back end, saved before the call and
 * cleared in the same write that records its outcome. One still saved at start belongs to a call
 * whose outcome the page never learnt (the launcher or the page ended meanwhile); it is settled
 * from what is on disk (`settleInterruptedTransfers`).
 */
export interface PendingTransfer {
  kind: "download" | "update";
  /** The install root given to the command. */
  installDir: string;
  /** The version being installed, or the one being updated to. */
  version: string;
  /** For an update: the installed version it started from. */
  currentVersion?: string;
}

interface InstallsState {
  installedProjects: Record<string, InstalledProject>;
  activeDownloads: Record<string, ActiveDownload>;
  runningProjects: Record<string, number>;
  installDir: string;
  pendingTransfers: Record<string, PendingTransfer>;
  initInstallDir(): Promise<void>;
  /** Settles from the disk the saved transfers that no call of this page runs; new ones wait for it. */
  settleInterruptedTransfers(): Promise<void>;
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
export const NO_PROGRAM_TEXT = "No program to start in this project";
/** The hidden name beside the project's version folders under which an update removes the old one. */
export const retiredFolderName = (version: string) => `.removing-${version}`;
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

/** The value under `key` when it is the record's own (slugs such as `constructor` are plain keys). */
export function entryOf<T>(records: Record<string, T>, key: string): T | undefined {
  return Object.hasOwn(records, key) ? records[key] : undefined;
}

/** Whether a download or update of the project runs: it is then neither uninstalled nor started again. */
export function transferUnderWay(state: Pick<InstallsState, "activeDownloads">, slug: string): boolean {
  const status = entryOf(state.activeDownloads, slug)?.status;
  return status === "downloading" || status === "updating";
}

/** `root`, then `names`, joined with the separator the root already uses. */
export function joinFolder(root: string, ...names: string[]): string {
  const separator = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  const trimmed = root.endsWith(separator) ? root.slice(0, -1) : root;
  return [trimmed, ...names].join(separator);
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

/**
 * The scanner's answer, except that a slug already running keeps the process id it had, and a
 * project whose launched process is still alive stays running whatever the scan found (Wine, for
 * one, shows no `.exe` name while it builds a new prefix).
 */
export function mergeRunning(
  previous: Record<string, number>,
  scanned: Record<string, number>,
  launched: ReadonlyMap<string, number> = new Map(),
): Record<string, number> {
  const merged: Record<string, number> = {};
  for (const [slug, pid] of Object.entries(scanned)) merged[slug] = entryOf(previous, slug) ?? pid;
  for (const [slug, pid] of launched) merged[slug] = pid;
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
  if (entryOf(runningProjects, slug)) return "running";
  const entry = entryOf(activeDownloads, slug);
  if (entry?.status === "downloading") return "downloading";
  if (entry?.status === "updating") return "updating";
  const installed = entryOf(installedProjects, slug);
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

/** What is at a folder: whether it exists, and the executable directly in it. */
async function probeFolder(dirPath: string): Promise<{ exists: boolean; exePath?: string }> {
  try {
    const found = await commands.findExeInDir(dirPath);
    return { exists: true, exePath: found || undefined };
  } catch (error) {
    return { exists: !errorText(error).startsWith("Directory not found") };
  }
}

async function findExecutable(dirPath: string): Promise<string | undefined> {
  return (await probeFolder(dirPath)).exePath;
}

/** Removes a folder that no record names; answers false (and writes the console) when that failed. */
async function removeUnrecorded(folder: string): Promise<boolean> {
  try {
    await commands.uninstallProject(folder);
    return true;
  } catch (error) {
    console.error("Failed to remove", folder, error);
    return false;
  }
}

function withEntry<T>(map: Record<string, T>, key: string, value: T): Record<string, T> {
  // A computed key defines an own property, also for `__proto__`.
  return { ...map, [key]: value };
}

function without<T>(map: Record<string, T>, key: string): Record<string, T> {
  const rest = { ...map };
  delete rest[key];
  return rest;
}

const TRANSFER_TEXTS = {
  download: {
    status: "downloading",
    failed: "Download failed: ",
    complete: "Download complete: ",
    notification: "Download Complete",
    done: " has been installed successfully.",
  },
  update: {
    status: "updating",
    failed: "Update failed: ",
    complete: "Update complete: ",
    notification: "Update Complete",
    done: " has been updated successfully.",
  },
} as const;

type TransferKind = keyof typeof TRANSFER_TEXTS;

export const useInstallsStore = create<InstallsState>()(
  persist(
    (set, get) => {
      let scanner: ReturnType<typeof setInterval> | undefined;
      // The process id of each project whose launch is watched: running while that process lives.
      const launched = new Map<string, number>();
      const launching = new Set<string>();
      let settling: Promise<void> | undefined;

      const setEntry = (entry: ActiveDownload) =>
        set((s) => ({ activeDownloads: withEntry(s.activeDownloads, entry.slug, entry) }));

      // A finished entry disappears after a while, unless a new download or update of the slug replaced it.
      const removeLater = (entry: ActiveDownload) => {
        setTimeout(() => {
          if (entryOf(get().activeDownloads, entry.slug) !== entry) return;
          set((s) => ({ activeDownloads: without(s.activeDownloads, entry.slug) }));
        }, FINISHED_ENTRY_LIFETIME_MS);
      };

      /**
       * Runs one download or update command: the intent saved first, progress followed, and the
       * outcome recorded in the same write that clears the intent. `record` makes the installed
       * record from the answered folder and the executable found there; answering none means the
       * folder is no longer wanted (the project was uninstalled meanwhile), and it is removed.
       */
      const transfer = async (
        slug: string,
        kind: TransferKind,
        pending: PendingTransfer,
        run: () => Promise<string>,
        record: (folder: string, exePath: string | undefined) => InstalledProject | undefined,
      ) => {
        await settling;
        if (transferUnderWay(get(), slug)) return;
        const texts = TRANSFER_TEXTS[kind];
        const status = texts.status;
        set((s) => ({
          activeDownloads: withEntry(s.activeDownloads, slug, { slug, progress: 0, speed: 0, status }),
          pendingTransfers: withEntry(s.pendingTransfers, slug, pending),
        }));
        let unlisten: (() => void) | undefined;
        let folder: string;
        try {
          unlisten = await listen<DownloadProgress>("download-progress", ({ payload }) => {
            if (payload.project_slug !== slug) return;
            const progress = progressPercent(payload.downloaded, payload.total);
            setEntry({ slug, progress, speed: payload.speed_bps, status });
            setTaskbarProgress(progress);
          });
          folder = await run();
        } catch (error) {
          const text = errorText(error);
          set((s) => ({
            activeDownloads: withEntry(s.activeDownloads, slug, {
              slug,
              progress: 0,
              speed: 0,
              status: "error",
              error: text,
            }),
            pendingTransfers: without(s.pendingTransfers, slug),
          }));
          addToast(`${texts.failed}${text}`, "error");
          setTaskbarProgress(null);
          return;
        } finally {
          unlisten?.();
        }

        const exePath = await findExecutable(folder);
        const done: ActiveDownload = { slug, progress: 100, speed: 0, status: "done" };
        const installed = record(folder, exePath);
        set((s) => ({
          activeDownloads: withEntry(s.activeDownloads, slug, done),
          pendingTransfers: without(s.pendingTransfers, slug),
          installedProjects: installed
            ? withEntry(s.installedProjects, slug, installed)
            : s.installedProjects,
        }));
        if (!installed) await removeUnrecorded(folder);
        addToast(`${texts.complete}${slug}`, "success");
        sendDesktopNotification(texts.notification, `${slug}${texts.done}`);
        setTaskbarProgress(null);
        removeLater(done);
      };

      /**
       * One saved intent against the disk. An update renames its old version folder aside in the
       * step that commits it: while the old folder stands under its name the update did not end,
       * and the new folder, whole or not, goes; once it is gone, the new folder is complete and
       * becomes the record, and the renamed leftover goes. A download leaves no such mark, so an
       * unfinished one is undone: its version folder goes with any record naming it. An intent whose
       * leftovers could not be removed stays saved, and the next start tries again.
       */
      const settleOne = async (slug: string, pending: PendingTransfer) => {
        const folder = joinFolder(pending.installDir, slug, pending.version);
        const record = entryOf(get().installedProjects, slug);
        let next: InstalledProject | undefined = record;
        let removed = true;
        if (pending.kind === "update" && pending.currentVersion !== undefined) {
          const oldFolder = joinFolder(pending.installDir, slug, pending.currentVersion);
          if ((await probeFolder(oldFolder)).exists) {
            if (folder !== oldFolder) removed = await removeUnrecorded(folder);
          } else {
            const found = await probeFolder(folder);
            next = found.exists && record ? { ...record, version: pending.version, path: folder } : undefined;
            if (next) {
              if (found.exePath) next.exePath = found.exePath;
              else delete next.exePath;
            }
            const retired = joinFolder(pending.installDir, slug, retiredFolderName(pending.currentVersion));
            removed = await removeUnrecorded(retired);
          }
        } else {
          removed = await removeUnrecorded(folder);
          if (record?.path === folder) next = undefined;
        }
        console.info(
          `Settled an unfinished ${pending.kind} of ${slug}:`,
          next ? `v${next.version}` : "not installed",
        );
        set((s) => ({
          pendingTransfers: removed ? without(s.pendingTransfers, slug) : s.pendingTransfers,
          installedProjects: next
            ? withEntry(s.installedProjects, slug, next)
            : without(s.installedProjects, slug),
        }));
      };

      const watchProcess = (slug: string, pid: number, startedAt: number) => {
        launched.set(slug, pid);
        const stop = (played: number | undefined) => {
          clearInterval(watch);
          if (launched.get(slug) === pid) launched.delete(slug);
          set((s) => {
            const runningProjects = without(s.runningProjects, slug);
            const current = entryOf(s.installedProjects, slug);
            if (!current || played === undefined) return { runningProjects };
            const totalPlayTimeSeconds = (current.totalPlayTimeSeconds ?? 0) + played;
            return {
              runningProjects,
              installedProjects: withEntry(s.installedProjects, slug, { ...current, totalPlayTimeSeconds }),
            };
          });
        };
        const watch = setInterval(async () => {
          let running: boolean;
          try {
            running = await commands.isProcessRunning(pid);
          } catch {
            stop(undefined);
            return;
          }
          if (!running) stop(Math.floor((Date.now() - startedAt) / 1000));
        }, PROCESS_WATCH_INTERVAL_MS);
      };

      return {
        installedProjects: {},
        activeDownloads: {},
        runningProjects: {},
        installDir: "",
        pendingTransfers: {},

        async initInstallDir() {
          if (get().installDir) return;
          try {
            set({ installDir: await commands.getDefaultInstallDir() });
          } catch {
            set({ installDir: FALLBACK_INSTALL_DIR });
          }
        },

        // Observable from outside: the saved "orvik-downloads" record holds no `pendingTransfers`
        // entry once this has run, and each settled intent writes one console line.
        settleInterruptedTransfers() {
          const settleAll = async () => {
            for (const [slug, pending] of Object.entries(get().pendingTransfers)) {
              // A transfer under way in this page owns its intent.
              if (transferUnderWay(get(), slug)) continue;
              try {
                await settleOne(slug, pending);
              } catch (error) {
                // The intent stays saved: the next start tries again.
                console.error(`Failed to settle the unfinished ${pending.kind} of ${slug}:`, error);
              }
            }
          };
          settling ??= settleAll().finally(() => {
            settling = undefined;
          });
          return settling;
        },

        startDownload(slug, version, token, installRoot) {
          const installDir = installRoot || get().installDir;
          return transfer(
            slug,
            "download",
            { kind: "download", installDir, version },
            async () =>
              commands.downloadProject({
                apiUrl: apiBaseUrl,
                token: await tokenForCommand(token),
                projectSlug: slug,
                version,
                installDir,
              }),
            (path, exePath) => {
              const record: InstalledProject = {
                slug,
                version,
                path,
                launchCount: 0,
                totalPlayTimeSeconds: 0,
              };
              if (exePath) record.exePath = exePath;
              return record;
            },
          );
        },

        updateProject(slug, currentVersion, newVersion, token) {
          const installed = entryOf(get().installedProjects, slug);
          const installDir = installed ? installRootOf(installed.path) : get().installDir;
          return transfer(
            slug,
            "update",
            { kind: "update", installDir, version: newVersion, currentVersion },
            async () =>
              commands.updateProject({
                apiUrl: apiBaseUrl,
                token: await tokenForCommand(token),
                projectSlug: slug,
                currentVersion,
                latestVersion: newVersion,
                installDir,
              }),
            (path, exePath) => {
              const previous = entryOf(get().installedProjects, slug);
              if (!previous) return undefined;
              const record: InstalledProject = {
                slug,
                version: newVersion,
                path,
                launchCount: previous.launchCount ?? 0,
                totalPlayTimeSeconds: previous.totalPlayTimeSeconds ?? 0,
              };
              if (exePath) record.exePath = exePath;
              if (previous.lastPlayedAt) record.lastPlayedAt = previous.lastPlayedAt;
              return record;
            },
          );
        },

        async launchProject(slug) {
          const record = entryOf(get().installedProjects, slug);
          if (!record || entryOf(get().runningProjects, slug) !== undefined || launching.has(slug)) return;
          if (!record.exePath) {
            addToast(NO_PROGRAM_TEXT, "error");
            return;
          }
          launching.add(slug);
          let answer: commands.LaunchAnswer;
          try {
            answer = await commands.launchProject(record.exePath);
          } catch (error) {
            console.error("Failed to launch:", error);
            const text = errorText(error);
            addToast(text.startsWith("Failed to launch:") ? text : `Failed to launch: ${text}`, "error");
            return;
          } finally {
            launching.delete(slug);
          }
          if (!answer?.success) return;

          const startedAt = Date.now();
          const { pid } = answer;
          set((s) => {
            const current = entryOf(s.installedProjects, slug);
            const installedProjects = current
              ? withEntry(s.installedProjects, slug, {
                  ...current,
                  launchCount: (current.launchCount ?? 0) + 1,
                  lastPlayedAt: new Date(startedAt).toISOString(),
                })
              : s.installedProjects;
            return { runningProjects: withEntry(s.runningProjects, slug, pid), installedProjects };
          });
          watchProcess(slug, pid, startedAt);
        },

        startProcessScanner() {
          if (scanner !== undefined) return;
          scanner = setInterval(async () => {
            const exeMap = executableNames(get().installedProjects);
            if (Object.keys(exeMap).length === 0) return;
            try {
              const scanned = await commands.scanRunningProjects(exeMap);
              set((s) => ({ runningProjects: mergeRunning(s.runningProjects, scanned ?? {}, launched) }));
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
          const record = entryOf(get().installedProjects, slug);
          // A download or update under way would bring the folder back, or lose its record.
          if (!record || transferUnderWay(get(), slug)) return;
          try {
            await commands.uninstallProject(record.path);
          } catch (error) {
            addToast(errorText(error), "error");
            return;
          }
          set((s) => ({ installedProjects: without(s.installedProjects, slug) }));
          addToast(`${slug} uninstalled`, "success");
        },

        async checkForUpdates(slug, currentVersion, latestVersion, token) {
          try {
            const text = await commands.checkUpdate({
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
      partialize: (state) => ({
        installedProjects: state.installedProjects,
        installDir: state.installDir,
        pendingTransfers: state.pendingTransfers,
      }),
      merge: (saved, current) => ({ ...current, ...savedFields(saved) }),
    },
  ),
);

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The saved fields that have their shape; others keep their initial values. */
function savedFields(saved: unknown): Partial<InstallsState> {
  if (!isPlainObject(saved)) return {};
  const fields: Partial<InstallsState> = {};
  if (isPlainObject(saved.installedProjects))
    fields.installedProjects = saved.installedProjects as Record<string, InstalledProject>;
  if (typeof saved.installDir === "string") fields.installDir = saved.installDir;
  if (isPlainObject(saved.pendingTransfers))
    fields.pendingTransfers = saved.pendingTransfers as Record<string, PendingTransfer>;
  return fields;
}
