// What an install left on disk: the files of a folder with their SHA-256 digests, and the
// members of a zip archive as Info-ZIP's unzip reads them.
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";

export const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** Every regular file below `root` as { "relative/path": sha256 }, with "/" separators. */
export function digestsBelow(root) {
  const digests = {};
  const visit = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) visit(path);
      else digests[relative(root, path).split("\\").join("/")] = sha256(readFileSync(path));
    }
  };
  visit(root);
  return digests;
}

/** The file members of a zip archive as { path: sha256 }, read by unzip from a file. */
export function zipMemberDigests(archivePath) {
  const list = spawnSync("unzip", ["-Z1", archivePath], { encoding: "utf8" });
  if (list.status !== 0) throw new Error(`unzip -Z1 ${archivePath}: ${list.stderr}`);
  const digests = {};
  for (const member of list.stdout.split("\n").filter((m) => m && !m.endsWith("/"))) {
    const content = spawnSync("unzip", ["-p", archivePath, member], { maxBuffer: 1 << 26 });
    if (content.status !== 0) throw new Error(`unzip -p ${archivePath} ${member}`);
    digests[member] = sha256(content.stdout);
  }
  return digests;
}
