// The Store page of the real window with a large catalogue: the local API server lists N
// generated projects, each with a cover of its own (a 320 × 176 PNG), and the signed-in launcher
// opens the Store. Figures: the catalogue request's answer after the click, the first cards
// painted after that answer, a search key answered (key press to the next painted frame), and
// the web process's resident memory once the Store has settled, against the same with 200
// projects.
//
// Prints table rows: | work | launcher | anchor | ratio | goal |
// Run by scripts/bench inside bench/window-session with ORVIK_BINARY, ORVIK_DEV_API (the
// orvik-dev-api program), ORVIK_API_PORT (the port compiled into the launcher) and a throwaway
// HOME. ORVIK_BENCH_PROJECTS sets the large catalogue's size (default 10000).
import { spawn } from "node:child_process";
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { crc32, deflateSync } from "node:zlib";
import { createRequire } from "node:module";
import {
  openSession,
  startDriver,
  waitFor,
} from "../tests/e2e/support/driver.mjs";

// selenium-webdriver as the window suites install it.
const { By, Key, until } = createRequire(
  new URL("../tests/e2e/package.json", import.meta.url),
)("selenium-webdriver");

const binary = process.env.ORVIK_BINARY;
const devApiProgram = process.env.ORVIK_DEV_API;
const apiPort = Number(process.env.ORVIK_API_PORT);
const large = Number(process.env.ORVIK_BENCH_PROJECTS ?? 10000);
const small = 200;
const work = mkdtempSync(join(process.env.HOME, "store-bench-"));
const generous = 240_000;

function row(what, ours, anchor = "–", ratio = "–", goal = "–") {
  console.log(`| ${what} | ${ours} | ${anchor} | ${ratio} | ${goal} |`);
}
const ms = (value) => `${value.toFixed(0)} ms`;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;
const signedMib = (kib) => `${kib < 0 ? "−" : "+"}${mib(Math.abs(kib))}`;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2
    ? sorted[middle]
    : (sorted[middle - 1] + sorted[middle]) / 2;
};

// A PNG of the given size: bit depth and colour type, optional palette, and its filtered lines.
function pngOf(width, height, [depth, type], palette, lines) {
  const chunk = (kind, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(kind, 4, "latin1");
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, type, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    ...palette.map((entries) => chunk("PLTE", entries)),
    chunk("IDAT", deflateSync(Buffer.concat(lines))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A solid-colour RGB PNG of the given size.
function png(width, height, [r, g, b]) {
  const line = Buffer.alloc(1 + width * 3);
  for (let x = 0; x < width; x += 1) line.set([r, g, b], 1 + x * 3);
  return pngOf(
    width,
    height,
    [8, 2],
    [],
    Array.from({ length: height }, () => line),
  );
}

// A two-colour (1 bit per pixel) PNG: small on disk however many pixels it has.
function bitmapPng(width, height) {
  const line = Buffer.alloc(1 + Math.ceil(width / 8), 0x55);
  line[0] = 0;
  return pngOf(
    width,
    height,
    [1, 3],
    [Buffer.from([0, 0, 0, 255, 255, 255])],
    Array.from({ length: height }, () => line),
  );
}

const OVERSIZED = bitmapPng(16_000, 16_000);

const CATEGORIES = ["game", "app", "tool", "mod", "asset"];
const WORDS = [
  "Drift",
  "Forge",
  "Tiles",
  "Pack",
  "Engine",
  "Garden",
  "Harbor",
  "Orbit",
  "Quarry",
  "Relay",
];

// A data folder for orvik-dev-api: catalogue.json with `count` projects and one cover each.
function catalogue(count) {
  const folder = join(work, `catalogue-${count}`);
  mkdirSync(join(folder, "covers"), { recursive: true });
  const projects = [];
  for (let i = 0; i < count; i += 1) {
    const slug = `project-${String(i).padStart(5, "0")}`;
    const cover = `${slug}.png`;
    writeFileSync(
      join(folder, "covers", cover),
      png(320, 176, [(i * 37) % 256, (i * 91) % 256, (i * 53) % 256]),
    );
    projects.push({
      slug,
      name: `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]} ${i}`,
      description: `Generated project number ${i} for the Store bench.`,
      category: CATEGORIES[i % CATEGORIES.length],
      cover,
      updatedMinutesAgo: i,
    });
  }
  writeFileSync(join(folder, "covers", "oversized.png"), OVERSIZED);
  writeFileSync(join(folder, "catalogue.json"), JSON.stringify({ projects }));
  return folder;
}

async function startDevApi(dataDir) {
  const child = spawn(
    devApiProgram,
    ["--port", String(apiPort), "--test-hooks", "--data", dataDir],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const lines = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) =>
      reject(new Error(`orvik-dev-api exited with ${code} before serving`)),
    );
  });
  lines.on("line", () => undefined);
  return {
    stop: () => {
      if (child.exitCode !== null) return Promise.resolve();
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      return ended;
    },
  };
}

function wrapper() {
  const path = join(work, "orvik-wrapper.sh");
  writeFileSync(
    path,
    `#!/bin/sh\necho $$ > "${work}/pid"\nexec "${binary}" "$@"\n`,
  );
  chmodSync(path, 0o755);
  return path;
}
const launcherPid = () =>
  Number(readFileSync(join(work, "pid"), "utf8").trim());

// The web processes that the launcher started, and their resident memory together in KiB.
function webProcessKib(pid) {
  let total = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(after[1]) !== pid || !stat.includes("(WebKitWebProces"))
        continue;
      const line = readFileSync(`/proc/${entry}/status`, "utf8")
        .split("\n")
        .find((l) => l.startsWith("VmRSS:"));
      total += Number(line.split(/\s+/)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

async function signIn(driver) {
  const shown = await driver.wait(
    async () =>
      (await driver.findElements(By.css("input[type=email]")))[0] ??
      (await driver.findElements(By.css("button[aria-label=Store]")))[0],
    generous,
  );
  if ((await shown.getTagName()) === "input") {
    await shown.sendKeys("demo@orvik.test");
    await driver
      .findElement(By.css("input[type=password]"))
      .sendKeys("orvik-demo");
    await driver.findElement(By.css("button[type=submit]")).click();
  }
  await driver.wait(
    until.elementLocated(By.css("button[aria-label=Store]")),
    generous,
  );
  // The Library's own fetch of the catalogue has answered.
  await driver.wait(
    until.elementLocated(
      By.xpath("//*[normalize-space()='Your library is empty']"),
    ),
    generous,
  );
}

// Clicks Store; answers the catalogue request's start and answer and the first painted frame
// that holds cards, in ms after the click.
function openStore(driver) {
  return driver.executeAsyncScript(`
    const done = arguments[0];
    performance.setResourceTimingBufferSize(1000000);
    performance.clearResourceTimings();
    const clicked = performance.now();
    document.querySelector("button[aria-label=Store]").click();
    const look = () => {
      if (!document.querySelector("main [data-context-menu]")) return requestAnimationFrame(look);
      requestAnimationFrame(() => {
        const painted = performance.now();
        const answer = performance.getEntriesByType("resource")
          .filter((e) => new URL(e.name).pathname === "/api/projects").at(-1);
        done({ asked: answer.startTime - clicked, answered: answer.responseEnd - clicked,
               painted: painted - clicked });
      });
    };
    look();`);
}

// Waits until no cover has finished loading for 2 s; answers how many loaded.
async function settle(driver) {
  let last = -1;
  let since = Date.now();
  for (const end = Date.now() + generous; Date.now() < end;) {
    const loaded = await driver.executeScript(
      `return performance.getEntriesByType("resource").filter((e) => e.name.includes("/covers/")).length`,
    );
    if (loaded !== last) [last, since] = [loaded, Date.now()];
    else if (Date.now() - since > 2000) return loaded;
    await new Promise((r) => setTimeout(r, 200));
  }
  return last;
}

// One key in the search box: from its keydown to the frame painted after the list followed.
async function searchKeys(driver) {
  const box = await driver.findElement(By.css("main [data-search-input]"));
  await box.click();
  await driver.executeScript(`
    window.__keyTimes = [];
    document.addEventListener("keydown", () => {
      const start = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => window.__keyTimes.push(performance.now() - start)));
    }, true);`);
  const times = [];
  const keys = ["5", "7", "3", "1", "9"].flatMap((digit) => [
    digit,
    Key.BACK_SPACE,
  ]);
  for (const key of keys) {
    await box.sendKeys(key);
    const [time] = await waitFor(
      async () => {
        const seen = await driver.executeScript(
          "return window.__keyTimes.splice(0)",
        );
        return seen.length ? seen : null;
      },
      "a search key's frame",
      generous,
    );
    times.push(time);
  }
  return times;
}

// Scrolls the content area to its end in 40 steps a quarter of a second apart, then lets the
// covers settle; answers how many covers had loaded by then.
async function scrollThrough(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[0];
    const main = document.querySelector("main");
    let step = 0;
    const next = () => {
      step += 1;
      main.scrollTop = ((main.scrollHeight - main.clientHeight) * step) / 40;
      if (step < 40) setTimeout(next, 250);
      else done();
    };
    next();`);
  return settle(driver);
}

// The web process's growth while the page reads a 16,000 × 16,000 cover off-screen for its size
// (as the cover queue does before it shows one), then while it draws it.
async function oversizedCover(driver) {
  const grown = async (script) => {
    const before = webProcessKib(launcherPid());
    const answer = await driver.executeAsyncScript(
      script,
      `http://127.0.0.1:${apiPort}/covers/oversized.png`,
    );
    await new Promise((r) => setTimeout(r, 1000));
    return { answer, kib: webProcessKib(launcherPid()) - before };
  };
  const read = await grown(`const [url, done] = arguments;
    const image = new Image();
    image.onload = () => done(image.naturalWidth + " x " + image.naturalHeight);
    image.onerror = () => done("failed");
    image.src = url;`);
  const drawn = await grown(`const [url, done] = arguments;
    const image = document.createElement("img");
    image.style.cssText = "position:fixed;left:0;top:0;width:200px;height:200px";
    image.onload = () => requestAnimationFrame(() => requestAnimationFrame(() => { image.remove(); done("drawn"); }));
    image.onerror = () => done("failed");
    image.src = url;
    document.body.append(image);`);
  return {
    size: read.answer,
    read: read.kib,
    drawn: drawn.answer === "drawn" ? drawn.kib : NaN,
  };
}

async function measure(driverUrl, count, extra = async () => undefined) {
  const api = await startDevApi(catalogue(count));
  let driver;
  try {
    driver = await openSession(driverUrl, wrapper());
    await driver.manage().setTimeouts({ script: generous });
    await signIn(driver);
    const store = await openStore(driver);
    const covers = await settle(driver);
    const memory = webProcessKib(launcherPid());
    const keys = await searchKeys(driver);
    const scrolledCovers = await scrollThrough(driver);
    const scrolled = webProcessKib(launcherPid());
    const more = await extra(driver);
    console.error(
      `${count} projects: ${JSON.stringify({ ...store, covers, memory, keys, scrolledCovers, scrolled, more })}`,
    );
    return { ...store, covers, memory, keys, scrolledCovers, scrolled, more };
  } finally {
    const pid = (() => {
      try {
        return launcherPid();
      } catch {
        return null;
      }
    })();
    await driver?.quit().catch(() => undefined);
    if (pid)
      await waitFor(() => {
        try {
          process.kill(pid, 0);
          return false;
        } catch {
          return true;
        }
      }, "the launcher's exit").catch(() => undefined);
    await api.stop();
  }
}

const { driverProcess, url: driverUrl } = await startDriver();
try {
  // The first launcher in a fresh home fills its caches (shaders, fonts): a round of its own.
  await measure(driverUrl, small);
  const few = await measure(driverUrl, small, oversizedCover);
  const many = await measure(driverUrl, large);
  const label = `Store of ${large} projects (window)`;
  row(
    `${label}: the catalogue request answered after the click`,
    ms(many.answered),
    `${small} projects: ${ms(few.answered)}`,
  );
  row(
    `${label}: first cards painted after the catalogue's answer`,
    ms(many.painted - many.answered),
    `${small} projects: ${ms(few.painted - few.answered)}`,
    "–",
    "≤ 1000 ms",
  );
  row(
    `${label}: a search key answered, key press to the painted frame (median of 10; slowest)`,
    `${ms(median(many.keys))}; ${ms(Math.max(...many.keys))}`,
    `${small} projects: ${ms(median(few.keys))}; ${ms(Math.max(...few.keys))}`,
    "–",
    "≤ 100 ms",
  );
  row(
    `${label}: the web process's memory once the Store settled (covers loaded: ${many.covers})`,
    mib(many.memory),
    `${small} projects (covers loaded: ${few.covers}): ${mib(few.memory)}`,
    `${(many.memory / few.memory).toFixed(2)}×`,
    "≤ 1.5×",
  );
  row(
    `${label}: the web process's memory after scrolling to the end in 40 steps (covers loaded: ${many.scrolledCovers})`,
    mib(many.scrolled),
    `${small} projects (covers loaded: ${few.scrolledCovers}): ${mib(few.scrolled)}`,
    `${(many.scrolled / few.scrolled).toFixed(2)}×`,
    "≤ 1.5×",
  );
  const { size, read, drawn } = few.more;
  row(
    `a cover of ${size} pixels (a ${(OVERSIZED.length / 1024).toFixed(0)} KiB PNG): the web process's growth while the page reads its size off-screen`,
    signedMib(read),
    `while it is drawn: ${signedMib(drawn)}`,
    "–",
    "not drawn (bound: 4096 × 4096 pixels)",
  );
} finally {
  driverProcess.kill();
  rmSync(work, { recursive: true, force: true });
}
