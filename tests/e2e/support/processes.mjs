// Processes as the window suites see them: the launcher behind a wrapper that tells its process
// id, the live processes by name or executable, and ending a process within a bound.
import { chmodSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { waitFor } from "./driver.mjs";

/**
 * A script in `folder` that writes its process id to `pidFile` and then becomes `binary`, so that
 * the process WebKitWebDriver starts can be told and ended by its id.
 */
export function launcherWrapper(folder, binary, pidFile) {
  const path = join(folder, `orvik-wrapper-${process.pid}-${Math.random().toString(36).slice(2)}.sh`);
  writeFileSync(path, `#!/bin/sh\necho $$ > "${pidFile}"\nexec "${binary}" "$@"\n`);
  chmodSync(path, 0o755);
  return path;
}

/** The process id that a wrapper wrote, or null while it has not. */
export function pidFrom(pidFile) {
  try {
    const pid = Number(readFileSync(pidFile, "utf8").trim());
    return pid > 0 ? pid : null;
  } catch {
    return null;
  }
}

/** The process's state letter from /proc, or null once it is gone. */
function stateOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat[stat.lastIndexOf(")") + 2];
  } catch {
    return null;
  }
}

/** Whether the process runs: it exists and is not a zombie. */
export function isRunning(pid) {
  const state = stateOf(pid);
  return state !== null && state !== "Z" && state !== "X";
}

/** The ids of the live processes that the kernel names `name`: Wine names a program so. */
export function processesNamed(name) {
  const ids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const named = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) === name;
      if (named && isRunning(Number(entry))) ids.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return ids;
}

/** A live process running `executable`, other than `except`, or null. */
export function runningProcessOf(executable, except) {
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!pid || pid === except) continue;
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === executable && isRunning(pid)) return pid;
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return null;
}

/** Ends the process: SIGTERM, and SIGKILL if it is still there after `grace` milliseconds. */
export async function endProcess(pid, grace = 5_000) {
  if (!pid || !isRunning(pid)) return;
  try {
    process.kill(pid, "SIGTERM");
    await waitFor(() => !isRunning(pid), `process ${pid} to end`, grace);
  } catch {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile
    }
    await waitFor(() => !isRunning(pid), `process ${pid} to end after SIGKILL`, grace).catch(() => undefined);
  }
}
