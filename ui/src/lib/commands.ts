// The back end's eleven commands (src/lib/commands.hpp), one typed function each. This is the only
// place on the page that spells a command's name and its argument keys; a command's error text
// rejects the promise as it came.
import { invoke } from "@orvik/api";

export interface DownloadArgs {
  apiUrl: string;
  token: string;
  projectSlug: string;
  version: string;
  /** The install root: the back end adds the slug and the version folders below it. */
  installDir: string;
}

export interface UpdateArgs {
  apiUrl: string;
  token: string;
  projectSlug: string;
  currentVersion: string;
  latestVersion: string;
  installDir: string;
}

export interface UpdateCheckArgs {
  apiUrl: string;
  token: string;
  projectSlug: string;
  currentVersion: string;
  latestVersion: string;
}

export interface LaunchAnswer {
  pid: number;
  success: boolean;
}

/** The created version folder. */
export const downloadProject = (args: DownloadArgs) => invoke<string>("download_project", { ...args });

/** The new version folder. */
export const updateProject = (args: UpdateArgs) => invoke<string>("update_project", { ...args });

/** JSON text of the update check's result. */
export const checkUpdate = (args: UpdateCheckArgs) => invoke<string>("check_update", { ...args });

export const getDefaultInstallDir = () => invoke<string>("get_default_install_dir");

export const extractZipFile = (zipPath: string, destDir: string) =>
  invoke<boolean>("extract_zip_file", { zipPath, destDir });

export const launchProject = (exePath: string) => invoke<LaunchAnswer>("launch_project", { exePath });

export const isProcessRunning = (pid: number) => invoke<boolean>("is_process_running", { pid });

/** Each key whose executable file name runs, with a process id. */
export const scanRunningProjects = (exeMap: Record<string, string>) =>
  invoke<Record<string, number>>("scan_running_projects", { exeMap });

/** The first executable directly in the folder; fails with "Directory not found: …" for a missing one. */
export const findExeInDir = (dirPath: string) => invoke<string | null>("find_exe_in_dir", { dirPath });

export const getDirectorySize = (dirPath: string) => invoke<number>("get_directory_size", { dirPath });

export const uninstallProject = (installPath: string) =>
  invoke<boolean>("uninstall_project", { installPath });
