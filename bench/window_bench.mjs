// The launcher's real window under Xvfb, driven through WebKitWebDriver as the window tests do:
// start-up (launch to the first dark frame, to the page's loading, to the sign-in screen; median
// of several starts), the IPC round trip of a small command awaited in the page, and
// download_project started from the page against nginx, beside curl on the same server, with
// the launcher's peak memory over its idle self while it downloads one large file.
//
// Prints table rows: | work | launcher | anchor | ratio | goal |
// Run by scripts/bench inside a desktop session whose screen is white (Xvfb -wr), with
// ORVIK_BINARY (the launcher), ORVIK_BENCH_BIN (the folder of first_dark_frame and
// download_bench) and a throwaway HOME.
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createInterface } from "node:readline";
import { join } from "node:path";
import {
  openSession,
  startDriver,
  waitFor,
} from "../tests/e2e/support/driver.mjs";

const binary = process.env.ORVIK_BINARY;
const benchBin = process.env.ORVIK_BENCH_BIN;
const starts = Number(process.env.ORVIK_BENCH_STARTS ?? 5);
// While working on one figure: ORVIK_BENCH_PARTS=ipc (or a comma list of start-up, memory, ipc,
// downloads) runs only those parts; the window is started in any case (ORVIK_BENCH_STARTS=1: once).
const parts = new Set(
  (process.env.ORVIK_BENCH_PARTS ?? "start-up,memory,ipc,downloads").split(","),
);
// The page's clock (performance.now) ticks in whole milliseconds here: a batch of 2000 calls of
// about 0.1 ms keeps its mean within 0.5 µs of the truth.
const ipcPerBatch = 2000;
const ipcRounds = Number(process.env.ORVIK_BENCH_IPC_ROUNDS ?? 21);
const work = mkdtempSync(join(process.env.HOME, "window-bench-"));

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2
    ? sorted[middle]
    : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => `${value.toFixed(0)} ms`;
const seconds = (value) => `${(value / 1000).toFixed(2)} s`;
function row(work, ours, anchor = "–", ratio = "–", goal = "–") {
  console.log(`| ${work} | ${ours} | ${anchor} | ${ratio} | ${goal} |`);
}

// The launcher behind a wrapper that writes its process id and the wall-clock time of the launch.
function wrapper() {
  const path = join(work, "orvik-wrapper.sh");
  writeFileSync(
    path,
    `#!/bin/sh\necho $$ > "${work}/pid"\ndate +%s%N > "${work}/launched"\nexec "${binary}" "$@"\n`,
  );
  chmodSync(path, 0o755);
  return path;
}
const launchedAt = () =>
  Number(readFileSync(join(work, "launched"), "utf8").trim()) / 1e6;
const launcherPid = () =>
  Number(readFileSync(join(work, "pid"), "utf8").trim());

// first_dark_frame, once it has read the still white screen; `frame` is the time of the dark frame.
async function watchForDarkFrame() {
  const child = spawn(join(benchBin, "first_dark_frame"), ["120"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const iterator = lines[Symbol.asyncIterator]();
  const first = await iterator.next();
  if (first.value !== "watching")
    throw new Error("first_dark_frame did not start watching");
  // Awaited after the session has started; a missing frame is NaN rather than an early rejection.
  return {
    frame: iterator
      .next()
      .then(({ value }) => (value === undefined ? NaN : Number(value))),
  };
}

// The wall-clock time at which `selector` is first in the page, checked on every frame.
function pageTimeOf(driver, selector) {
  return driver.executeAsyncScript(
    `const [selector, done] = arguments;
     const look = () => document.querySelector(selector)
       ? done(performance.timeOrigin + performance.now()) : requestAnimationFrame(look);
     look();`,
    selector,
  );
}

async function oneStart(driverUrl, launcher) {
  const darkFrame = await watchForDarkFrame();
  const driver = await openSession(driverUrl, launcher);
  await driver.manage().setTimeouts({ script: 60_000 });
  await waitFor(
    () => driver.executeScript("return document.readyState === 'complete'"),
    "the page's load",
  );
  const signIn = await pageTimeOf(driver, "input[type=email]");
  const page = await driver.executeScript(
    `const [n] = performance.getEntriesByType("navigation");
     const [paint] = performance.getEntriesByType("paint");
     return { origin: performance.timeOrigin, loaded: performance.timeOrigin + n.loadEventEnd,
              painted: paint ? performance.timeOrigin + paint.startTime : null };`,
  );
  const launched = launchedAt();
  const dark = await darkFrame.frame;
  if (Number.isNaN(dark))
    throw new Error("the middle of the screen never turned dark");
  return {
    driver,
    figures: {
      dark: dark - launched,
      navigation: page.origin - launched,
      loaded: page.loaded - launched,
      painted: page.painted === null ? NaN : page.painted - launched,
      signIn: signIn - launched,
    },
  };
}

async function closeSession(driver) {
  const pid = launcherPid();
  await driver.quit().catch(() => undefined);
  await waitFor(() => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, "the launcher's exit");
}

async function startUp(driverUrl) {
  const launcher = wrapper();
  const runs = [];
  let driver;
  for (let i = 0; i < starts; i += 1) {
    if (driver) await closeSession(driver);
    const start = await oneStart(driverUrl, launcher);
    driver = start.driver;
    runs.push(start.figures);
    console.error(
      `start ${i + 1}: ${JSON.stringify(start.figures, (_, v) => (typeof v === "number" ? Math.round(v) : v))}`,
    );
  }
  const of = (key) => median(runs.map((r) => r[key]));
  const label = `median of ${starts} starts`;
  row(
    `start to the first dark frame (${label})`,
    ms(of("dark")),
    "–",
    "–",
    "≤ 400 ms",
  );
  row(`start to the page starting to load (${label})`, ms(of("navigation")));
  row(`start to the page's load event (${label})`, ms(of("loaded")));
  // The page's first paint is the splash's: the document holds its first frame.
  row(
    `start to the page's first paint, the splash (${label})`,
    ms(of("painted")),
  );
  row(
    `start to the sign-in screen (${label})`,
    ms(of("signIn")),
    "–",
    "–",
    "≤ 2100 ms",
  );
  return driver;
}

// `batches` × `perBatch` awaited calls of `cmd` in the page, one after another, after 50 to warm
// up; answers the median of the batches' mean round trips in ms (the page's clock ticks in whole
// milliseconds, too coarse for one call). The same loop, with the same message, runs in the
// launcher and in ipc_anchor's bare web view.
const roundTripLoop = `async function roundTrip(cmd, payload, batches, perBatch) {
  const post = () => window.webkit.messageHandlers.ipc.postMessage({ cmd, payload }).then(
    () => undefined, () => undefined);
  for (let i = 0; i < 50; i += 1) await post();
  const means = [];
  for (let b = 0; b < batches; b += 1) {
    const start = performance.now();
    for (let i = 0; i < perBatch; i += 1) await post();
    means.push((performance.now() - start) / perBatch);
  }
  means.sort((a, b) => a - b);
  return (means[Math.floor((batches - 1) / 2)] + means[Math.floor(batches / 2)]) / 2;
}`;

function roundTrip(driver, cmd, payload, batches, perBatch) {
  return driver.executeAsyncScript(
    `${roundTripLoop}
     const [cmd, payload, batches, perBatch, done] = arguments;
     roundTrip(cmd, payload, batches, perBatch).then(done);`,
    cmd,
    payload,
    batches,
    perBatch,
  );
}

// The same loop in a bare web view whose handler answers at once on the main thread: the
// floor of a round trip on this machine. ipc_anchor keeps its page while the bench runs and
// measures one call of `roundTrip` whenever asked, in turns with the launcher. Its window lies
// below the launcher's (1200 × 800 at the screen's top left corner, 1280 × 1024): a page whose
// window is covered runs its script more slowly.
function startAnchor() {
  const page = join(work, "ipc-anchor.html");
  writeFileSync(page, `<!doctype html><script>${roundTripLoop}</script>`);
  const place = ["0", "824", "1200", "180"];
  const child = spawn(join(benchBin, "ipc_anchor"), [page, ...place], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout })[
    Symbol.asyncIterator
  ]();
  const ended = new Promise((resolve) => child.once("exit", resolve));
  return {
    async roundTrip(cmd, payload, batches, perBatch) {
      const args = [cmd, payload, batches, perBatch].map((v) =>
        JSON.stringify(v),
      );
      child.stdin.write(
        `roundTrip(${args.join(", ")}).then((figure) => window.webkit.messageHandlers.done.postMessage(figure));\n`,
      );
      const { value } = await lines.next();
      if (value === undefined) throw new Error("ipc_anchor reported no figure");
      return Number(value);
    },
    stop() {
      child.stdin.end();
      return ended;
    },
  };
}

// Rounds of the three loops in turns, one batch each, so that the launcher's figure and the
// anchor's see the same load from the machine's other work: the median of the rounds for each
// figure, and of the rounds' ratios for each ratio.
async function ipc(driver) {
  const [rounds, perBatch] = [ipcRounds, ipcPerBatch];
  // The anchor gets the same message and answers the same kind of value (a boolean).
  const payload = { pid: launcherPid() };
  const figures = { ours: [], bare: [], floor: [] };
  const anchor = startAnchor();
  try {
    for (let r = 0; r < rounds; r += 1) {
      figures.ours.push(
        await roundTrip(driver, "is_process_running", payload, 1, perBatch),
      );
      figures.bare.push(
        await roundTrip(driver, "orvik_bench_no_such_command", {}, 1, perBatch),
      );
      figures.floor.push(
        await anchor.roundTrip("is_process_running", payload, 1, perBatch),
      );
      console.error(
        `ipc round ${r + 1}: ours ${figures.ours[r].toFixed(3)} ms, unknown command ${figures.bare[r].toFixed(3)} ms, bare web view ${figures.floor[r].toFixed(3)} ms`,
      );
    }
  } finally {
    await anchor.stop();
  }
  const [ours, bare, floor] = [figures.ours, figures.bare, figures.floor].map(
    median,
  );
  const ratio = (anchors) =>
    `${median(figures.ours.map((v, r) => v / anchors[r])).toFixed(2)}×`;
  const label = `IPC round trip, is_process_running awaited ${perBatch} times in the page in each of ${rounds} rounds, in turns with its anchors (median of the rounds)`;
  row(
    label,
    `${ours.toFixed(3)} ms`,
    `a bare web view's handler answering at once on the main thread: ${floor.toFixed(3)} ms`,
    ratio(figures.floor),
    "≤ 1.15×",
  );
  row(
    label,
    `${ours.toFixed(3)} ms`,
    `an unknown command, rejected by the framework: ${bare.toFixed(3)} ms`,
    ratio(figures.bare),
  );
}

// download_project started from the page; answers its time in the page from the call to the answer.
async function downloadFromPage(driver, api, slug) {
  const installDir = join(work, "installs");
  const answer = await driver.executeAsyncScript(
    `const [payload, done] = arguments;
     const start = performance.now();
     window.webkit.messageHandlers.ipc.postMessage({ cmd: "download_project", payload }).then(
       () => done({ ms: performance.now() - start }), (error) => done({ error: String(error) }));`,
    {
      apiUrl: api,
      token: "bench",
      projectSlug: slug,
      version: "1",
      installDir,
    },
  );
  rmSync(installDir, { recursive: true, force: true });
  if (answer.error)
    throw new Error(`download_project ${slug}: ${answer.error}`);
  return answer.ms;
}

function timed(command, args) {
  const start = performance.now();
  const result = spawnSync(command, args, {
    stdio: ["ignore", "ignore", "inherit"],
  });
  if (result.status !== 0) throw new Error(`${command} failed`);
  return performance.now() - start;
}

// One curl process fetching every file over one kept-alive connection, then sha256sum of them.
function curlAnchors(api, slug, count) {
  const out = join(work, "curl");
  mkdirSync(out, { recursive: true });
  const config = join(work, "curl.config");
  const lines = [];
  for (let i = 0; i < count; i += 1)
    lines.push(
      `url = "${api}/api/dl/${slug}/versions/1/download/f${i}.bin"`,
      `output = "${out}/f${i}.bin"`,
    );
  writeFileSync(config, `${lines.join("\n")}\n`);
  const curl = timed("curl", [
    "-sS",
    "--fail",
    "-H",
    "Authorization: Bearer bench",
    "-K",
    config,
  ]);
  const hash = timed("sh", [
    "-c",
    `cd '${out}' && find . -name '*.bin' -print0 | xargs -0 sha256sum > /dev/null`,
  ]);
  rmSync(out, { recursive: true, force: true });
  return { curl, hashed: curl + hash };
}

function statusKib(pid, field) {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith(`${field}:`));
  return Number(line.split(/\s+/)[1]);
}

async function downloads(driver, api) {
  const best = async (slug) =>
    Math.min(
      await downloadFromPage(driver, api, slug),
      await downloadFromPage(driver, api, slug),
    );
  for (const [slug, count, what, goal] of [
    ["large", 64, "64 files of 16 MiB", "≤ 1.15×"],
    ["small", 10000, "10000 files of 4 KiB", "≤ 1.10×"],
  ]) {
    const ours = await best(slug);
    const first = curlAnchors(api, slug, count);
    const second = curlAnchors(api, slug, count);
    const curl = Math.min(first.curl, second.curl);
    const hashed = Math.min(first.hashed, second.hashed);
    const work = `download_project (window), ${what}, nginx`;
    row(
      work,
      seconds(ours),
      `curl, one process, keep-alive: ${seconds(curl)}`,
      `${(ours / curl).toFixed(2)}×`,
      goal,
    );
    row(
      work,
      seconds(ours),
      `curl, then sha256sum: ${seconds(hashed)}`,
      `${(ours / hashed).toFixed(2)}×`,
      "(held)",
    );
  }
}

// The launcher's peak resident memory while it downloads one large file, over its idle self
// (the high-water mark restarts at the current size with clear_refs 5).
// Processor time (user + system, in ms) a process has used so far, all its threads together.
function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const ticksPerSecond = 100; // USER_HZ on Linux
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
}

// The web processes the launcher started.
function webProcesses(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(after[1]) === pid && stat.includes("(WebKitWebProces"))
        found.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

// The share of one core that the launcher and its web process use while the page shows the
// sign-in screen and makes no calls: what keeping workers awake between calls costs when idle.
async function idleCpu(seconds) {
  const pid = launcherPid();
  const web = webProcesses(pid);
  const sample = () => ({
    ours: cpuMs(pid),
    web: web.reduce((sum, p) => sum + cpuMs(p), 0),
  });
  const before = sample();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const after = sample();
  const percent = (key) =>
    `${((after[key] - before[key]) / (seconds * 10)).toFixed(1)} %`;
  row(
    `processor use of the idle window over ${seconds} s (sign-in screen, no calls)`,
    `launcher ${percent("ours")} of a core; its web process ${percent("web")}`,
    "–",
    "–",
    "launcher ~0 %",
  );
}

async function peakMemory(driver, api) {
  const pid = launcherPid();
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
  const idle = statusKib(pid, "VmRSS");
  await downloadFromPage(driver, api, "one");
  const peak = statusKib(pid, "VmHWM");
  row(
    "peak memory while downloading one 1 GiB file (window), nginx",
    `+${((peak - idle) / 1024).toFixed(1)} MiB over the idle launcher (${(idle / 1024).toFixed(1)} MiB)`,
    "–",
    "–",
    "≤ +64 MiB",
  );
}

// download_bench serving the same versions with nginx until its input closes.
async function startFileServer() {
  const child = spawn(
    join(benchBin, "download_bench"),
    ["serve", join(work, "serve"), "1024", "10000", "1024"],
    {
      stdio: ["pipe", "pipe", "inherit"],
    },
  );
  const lines = createInterface({ input: child.stdout });
  const [url] = await Promise.race([
    new Promise((resolve) =>
      lines.once("line", (line) => resolve([line.trim()])),
    ),
    new Promise((_, reject) =>
      child.once("exit", () => reject(new Error("download_bench serve ended"))),
    ),
  ]);
  const stop = () => {
    const ended = new Promise((resolve) => child.once("exit", resolve));
    child.stdin.end();
    return ended;
  };
  return { url, stop };
}

const { driverProcess, url: driverUrl } = await startDriver();
let driver;
let files;
try {
  // The files first, so that writing them does not share the cores with the starts.
  const serving = parts.has("memory") || parts.has("downloads");
  if (serving) files = await startFileServer();
  driver = await startUp(driverUrl);
  if (parts.has("memory")) await peakMemory(driver, files.url);
  if (parts.has("ipc")) {
    await ipc(driver);
    await idleCpu(10);
  }
  if (parts.has("downloads")) await downloads(driver, files.url);
} finally {
  if (driver) await closeSession(driver).catch(() => undefined);
  driverProcess.kill();
  await files?.stop();
  rmSync(work, { recursive: true, force: true });
}
