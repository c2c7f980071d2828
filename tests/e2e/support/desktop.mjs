// The X display as the window suites look at it from outside the page.
import { spawnSync } from "node:child_process";

/** The launcher's windows on the display (its message boxes are titled "Orvik" too), the largest first. */
export function orvikWindows() {
  const tree = spawnSync("xwininfo", ["-root", "-tree"], { encoding: "utf8" }).stdout ?? "";
  return tree
    .split("\n")
    .filter((l) => l.includes('"Orvik": ("orvik"'))
    .map((l) => {
      const [, id, w, h] = l.match(/(0x[0-9a-f]+) .* (\d+)x(\d+)\+/);
      return { id, width: Number(w), height: Number(h) };
    })
    .sort((a, b) => b.width * b.height - a.width * a.height);
}
