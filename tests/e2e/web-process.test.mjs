// The window when its page's web process dies (as it does when the system's software renderer
// crashes): the page loads again, Close works, another start brings the window to the front, a
// page that keeps failing says so with Quit, and an install goes on in the back end. WebDriver
// drops its session with the web process, so after the end the test looks from outside: the
// processes, the display (xdotool, xwininfo), the API server's request log and the disk.
// Run by scripts/test.d/35-web-process, which sets ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT
// and a throwaway HOME / XDG folders.
import { spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { DEMO, DevApi } from "./support/dev-api.mjs";
import { generous, openSession, startDriver, waitFor } from "./support/driver.mjs";
import { digestsBelow } from "./support/files.mjs";
import {
  launcherUnderTest,
  localServerUnderTest,
  outputFolder,
  defaultInstallRoot,
} from "./support/environment.mjs";
import { orvikWindows } from "./support/desktop.mjs";

const binary = launcherUnderTest();
const { program: devApiProgram, port: apiPort } = localServerUnderTest();
const outDir = outputFolder();
const defaultRoot = defaultInstallRoot();

function text(command, args) {
  const result = spawnSync(command, args, { encoding: "utf8" });
  return `${result.stdout ?? ""}${result.stderr ?? ""}`;
}

function xdotool(...args) {
  const result = spawnSync("xdotool", args, { encoding: "utf8" });
  assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
  return result.stdout.trim();
}

const messageBoxes = () => orvikWindows().filter((w) => w.width < 800);

function alive(pid) {
  try {
    process.kill(pid, 0);
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^[ZX]$/.test(stat[stat.lastIndexOf(")") + 2]);
  } catch {
    return false;
  }
}

/** The web processes that `pid` started. */
function webProcessesOf(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const after = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(after[1]) === pid && stat.includes("(WebKitWebProces") && alive(Number(entry)))
        found.push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  return found;
}

/** Whether JavaScriptCore has set up its fault handler in process `pid` (SIGSEGV caught). */
function catchesFaults(pid) {
  try {
    const caught = readFileSync(`/proc/${pid}/status`, "utf8").match(/^SigCgt:\s*([0-9a-f]+)/m);
    return caught !== null && (BigInt(`0x${caught[1]}`) & (1n << 10n)) !== 0n;
  } catch {
    return false;
  }
}

/** A launcher started by the driver, behind a wrapper that records its pid, standard error and exit code. */
class Launcher {
  constructor(name) {
    this.files = Object.fromEntries(
      ["pid", "stderr", "exit"].map((k) => [k, join(outDir, `web-process-${name}.${k}`)]),
    );
    for (const file of Object.values(this.files)) rmSync(file, { force: true });
    this.wrapper = join(outDir, `web-process-${name}.sh`);
    writeFileSync(
      this.wrapper,
      `#!/bin/sh\necho $$ > "${this.files.pid}"\n"${binary}" "$@" 2> "${this.files.stderr}"\necho $? > "${this.files.exit}"\n`,
    );
    chmodSync(this.wrapper, 0o755);
  }

  // A driver of its own: the session that a dead web process took along still counts as open.
  async open() {
    this.driverHandle = await startDriver();
    this.driver = await openSession(this.driverHandle.url, this.wrapper);
    await this.driver.manage().setTimeouts({ script: generous });
    // The wrapper's shell, then the launcher as its child.
    const shell = Number(readFileSync(this.files.pid, "utf8").trim());
    this.pid = await waitFor(() => {
      const children = text("ps", ["-o", "pid=", "--ppid", String(shell)])
        .trim()
        .split(/\s+/)
        .filter(Boolean);
      return children.length ? Number(children[0]) : null;
    }, "the launcher's process");
    return this.driver;
  }

  webProcess() {
    return waitFor(() => webProcessesOf(this.pid)[0], "the launcher's web process");
  }

  /**
   * Ends the page's web process with SIGSEGV and answers its successor. JavaScriptCore's own
   * fault handler takes the first signal and steps aside, so it is sent until the process ends.
   */
  async endWebProcess() {
    const web = await this.webProcess();
    // Only once the process runs scripts, so that it is not ended while WebKit starts it.
    await waitFor(() => catchesFaults(web), "the web process running scripts");
    await waitFor(() => {
      if (!alive(web)) return true;
      process.kill(web, "SIGSEGV");
      return false;
    }, "the web process's end");
    return waitFor(() => webProcessesOf(this.pid).find((p) => p !== web), "a new web process");
  }

  /** Whether the launcher holds a file or folder below `path` open. */
  holdsOpen(path) {
    try {
      return readdirSync(`/proc/${this.pid}/fd`).some((fd) => {
        try {
          return readlinkSync(`/proc/${this.pid}/fd/${fd}`).startsWith(path);
        } catch {
          return false; // closed meanwhile
        }
      });
    } catch {
      return false; // the launcher ended
    }
  }

  windowId() {
    return waitFor(() => orvikWindows().find((w) => w.width >= 800)?.id, "the launcher's window");
  }

  exitCode() {
    return existsSync(this.files.exit) ? readFileSync(this.files.exit, "utf8").trim() : null;
  }

  stderr() {
    return existsSync(this.files.stderr) ? readFileSync(this.files.stderr, "utf8") : "";
  }

  /** Clicks the page's Close in its title bar until the launcher has ended; answers its exit code. */
  async closeFromTitleBar() {
    const id = await this.windowId();
    await waitFor(
      () => {
        if (this.exitCode() !== null) return true;
        // The close button is the last 48 px of the 32 px title bar; the splash covers it at first.
        spawnSync("xdotool", ["mousemove", "--window", id, "1176", "16", "click", "1"]);
        return false;
      },
      "the launcher's exit after Close",
      3 * generous,
    );
    return this.exited("the launcher's exit after Close");
  }

  /** Waits for the launcher's exit; answers its code. */
  async exited(what) {
    const code = await waitFor(() => this.exitCode(), what);
    await waitFor(() => !alive(this.pid), "the launcher's process gone");
    return code;
  }

  async quit() {
    await this.driver?.quit().catch(() => undefined);
    if (this.pid && alive(this.pid)) process.kill(this.pid, "SIGKILL");
    this.driverHandle?.driverProcess.kill();
  }
}

/** Another start of the program on the same session: it ends with 0 and the running window is in front. */
async function secondStart(windowId) {
  const root = text("xwininfo", ["-root"]).match(/Window id: (0x[0-9a-f]+)/)[1];
  const focused = () => Number(text("xdotool", ["getwindowfocus"]).trim());
  xdotool("windowfocus", "--sync", root);
  assert.equal(focused(), Number(root), "the focus moved away first");
  const second = spawnSync(binary, [], { encoding: "utf8", timeout: generous });
  assert.equal(second.status, 0, `the second start: ${second.error ?? ""} ${second.stderr}`);
  await waitFor(() => focused() === Number(windowId), "the running window in front");
}

const fileRequest = (slug, version, path) => `/api/dl/${slug}/versions/${version}/download/${path}`;

/** Signs in with the demo account, unless the saved session of an earlier start already has. */
async function signIn(driver) {
  const first = await driver.wait(
    until.elementLocated(By.css("input[type=email], aside button[aria-label=Store]")),
    generous,
  );
  if ((await first.getTagName()) !== "input") return;
  await first.sendKeys(DEMO.email);
  await driver.findElement(By.css("input[type=password]")).sendKeys(DEMO.password);
  await driver.findElement(By.css("form button[type=submit]")).click();
  await driver.wait(until.elementLocated(By.css("aside button[aria-label=Store]")), generous);
}

/** Clicks the enabled element at `xpath` once it is there (in the page, where no animation moves it). */
async function press(driver, xpath) {
  const element = await driver.wait(until.elementLocated(By.xpath(xpath)), generous);
  await driver.wait(until.elementIsEnabled(element), generous);
  await driver.executeScript("arguments[0].click()", element);
}

async function openProject(driver, name, from) {
  await press(driver, `//aside//button[@aria-label='${from}']`);
  await press(driver, `//main//*[@role='link' and @aria-label='${name}']`);
  await driver.wait(until.elementLocated(By.xpath(`//h1[normalize-space()='${name}']`)), generous);
}

describe("a web process that dies", () => {
  let api;
  const launchers = [];
  const launcher = (name) => {
    const made = new Launcher(name);
    launchers.push(made);
    return made;
  };

  before(async () => {
    api = await DevApi.start(devApiProgram, apiPort);
    await api.signIn();
  });

  /**
   * Ends the web process while a transfer of `slug` runs; the reloaded page is signed in again
   * from its saved stores (it asks for the catalogue); the transfer goes on in the back end,
   * which holds the project's folders open until it ends; then Close ends the launcher.
   */
  async function endDuringTransfer(running, slug) {
    await api.clearRequests();
    await running.endWebProcess();
    await waitFor(
      async () => (await api.requestedPaths()).some((path) => path.startsWith("/api/projects")),
      "the reloaded page's requests",
      3 * generous,
    );
    await waitFor(
      () => !running.holdsOpen(join(defaultRoot, slug)),
      "the back end's transfer to end",
      3 * generous,
    );
    assert.equal(await running.closeFromTitleBar(), "0");
  }

  /**
   * The next start shows a settled record that the disk agrees with: the recorded version whole
   * in its folder, and no other folder of the project that no record names.
   */
  async function recordAgreesWithDisk(slug, manifests) {
    const next = launcher(`${slug}-after`);
    const driver = await next.open();
    const saved = await waitFor(
      () =>
        driver.executeScript(
          `const saved = JSON.parse(localStorage.getItem("orvik-downloads") || "null");
           const state = saved && saved.state;
           return state && Object.keys(state.pendingTransfers || {}).length === 0 ? state : null;`,
        ),
      "the saved installs record, settled",
    );
    const record = saved.installedProjects?.[slug];
    const projectFolder = join(defaultRoot, slug);
    const onDisk = existsSync(projectFolder) ? readdirSync(projectFolder) : [];
    if (record) {
      assert.deepEqual(onDisk, [record.version], `the folders of ${slug} beside the record`);
      assert.equal(record.path, join(projectFolder, record.version));
      const expected = Object.fromEntries(manifests[record.version].files.map((f) => [f.path, f.sha256]));
      assert.deepEqual(digestsBelow(record.path), expected);
    } else {
      assert.deepEqual(onDisk, [], `the folders of ${slug}, which no record names`);
    }
    assert.equal(await next.closeFromTitleBar(), "0");
  }

  after(async () => {
    for (const made of launchers) await made.quit();
    await api?.stop();
  });

  it("while idle: the page loads again, another start brings it to the front, Close ends it", async () => {
    const idle = launcher("idle");
    const driver = await idle.open();
    await driver.wait(until.elementLocated(By.css("input[type=email]")), generous);
    await idle.endWebProcess();
    assert.match(idle.stderr(), /the page's web process crashed; loading the page again/);
    await secondStart(await idle.windowId());
    assert.equal(await idle.closeFromTitleBar(), "0");
  });

  it("again and again: past three reloads in a minute a message says so; another start retries, Quit ends", async () => {
    const failing = launcher("failing");
    await failing.open();
    for (let end = 1; end <= 3; end++) await failing.endWebProcess();
    assert.deepEqual(messageBoxes(), [], "no message while reloads are within the bound");
    const web = await failing.webProcess();
    await waitFor(() => catchesFaults(web), "the web process running scripts");
    await waitFor(() => {
      if (alive(web)) process.kill(web, "SIGSEGV");
      return messageBoxes().length === 1;
    }, "the message that the page keeps failing");
    assert.match(failing.stderr(), /the page keeps failing/);

    // Another start is the user asking for the launcher again: the page gets a new chance.
    await secondStart(await failing.windowId());
    await waitFor(() => messageBoxes().length === 0, "the message gone");
    await waitFor(() => webProcessesOf(failing.pid).length === 1, "the page's web process again");

    for (let end = 1; end <= 3; end++) await failing.endWebProcess();
    const again = await failing.webProcess();
    await waitFor(() => catchesFaults(again), "the web process running scripts");
    const [box] = await waitFor(() => {
      if (alive(again)) process.kill(again, "SIGSEGV");
      const boxes = messageBoxes();
      return boxes.length === 1 ? boxes : null;
    }, "the message again");
    xdotool("windowfocus", "--sync", box.id);
    xdotool("key", "--window", box.id, "Return");
    assert.equal(await failing.exited("the launcher's exit after Quit"), "0");
  });

  it("during an install: the page comes back signed in, and the record agrees with the disk once the download ends", async () => {
    const slug = "glyph-pack";
    const installing = launcher("install");
    const driver = await installing.open();
    await signIn(driver);
    // One file of the install is answered only after a pause, so that the web process ends
    // while the download runs.
    const manifest = await api.manifest(slug, "1.0.0");
    const held = fileRequest(slug, "1.0.0", manifest.files.at(-1).path);
    await api.inject({ path: held, stallMs: 3000, times: 1 });
    await openProject(driver, "Glyph Pack", "Store");
    await press(driver, "//main//button[normalize-space()='Install']");
    await press(driver, "//div[@role='dialog']//button[normalize-space()='Install']");
    await api.waitForRequest(held);

    await endDuringTransfer(installing, slug);
    await recordAgreesWithDisk(slug, { "1.0.0": manifest });
  });

  it("during an update: the page comes back signed in, and the record agrees with the disk once the update ends", async () => {
    const slug = "nebula-drift";
    const updating = launcher("update");
    const driver = await updating.open();
    await signIn(driver);
    // 1.0.0 installed while the server offers only it; then 1.1.0, whose added file is held.
    const older = await api.manifest(slug, "1.0.0");
    const newer = await api.manifest(slug, "1.1.0");
    const project = await api.project(slug);
    const totalSize = older.files.reduce((sum, file) => sum + file.size, 0);
    await api.inject({
      path: `/api/projects/${slug}`,
      body: JSON.stringify({
        ...project,
        latestVersion: { version: "1.0.0", changelog: "First release.", totalSize },
      }),
    });
    await openProject(driver, "Nebula Drift", "Store");
    await press(driver, "//main//button[normalize-space()='Install']");
    await press(driver, "//div[@role='dialog']//button[normalize-space()='Install']");
    await driver.wait(until.elementLocated(By.xpath("//main//button[normalize-space()='Play']")), generous);
    await api.clearFaults();
    const added = newer.files.find((f) => !older.files.some((o) => o.path === f.path));
    const held = fileRequest(slug, "1.1.0", added.path);
    await api.inject({ path: held, stallMs: 3000, times: 1 });
    await openProject(driver, "Nebula Drift", "Library");
    await press(driver, "//main//button[normalize-space()='Update']");
    await press(driver, "//div[@role='dialog']//button[normalize-space()='Update Now']");
    await api.waitForRequest(held);

    await endDuringTransfer(updating, slug);
    await recordAgreesWithDisk(slug, { "1.0.0": older, "1.1.0": newer });
  });
});
