// The built page's files with their sizes, raw and Brotli-compressed (as they are embedded),
// beside the reference figures of the launcher's first release.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const REFERENCE = { script: 295_774, style: 44_805 };

const number = (n) => n.toLocaleString("en-GB");

export function bundleSizeLines(dist) {
  const files = [];
  const visit = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) visit(path);
      else files.push(path);
    }
  };
  visit(dist);
  const sized = files.map((path) => {
    const bytes = readFileSync(path);
    const brotli = brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    return { name: relative(dist, path), raw: bytes.length, brotli };
  });
  const scripts = sized.filter((f) => f.name.endsWith(".js"));
  const main = scripts.reduce((a, b) => (b.raw > (a?.raw ?? -1) ? b : a), undefined);
  const lines = sized
    .sort((a, b) => a.name.localeCompare(b.name))
    .map((f) => {
      let beside = "";
      if (f === main) beside = `  (reference script: ${number(REFERENCE.script)} B)`;
      else if (f.name.endsWith(".css")) beside = `  (reference style sheet: ${number(REFERENCE.style)} B)`;
      return `  ${f.name.padEnd(36)} ${number(f.raw).padStart(9)} B, brotli ${number(f.brotli).padStart(7)} B${beside}`;
    });
  return lines;
}
