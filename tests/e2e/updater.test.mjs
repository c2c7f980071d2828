// The launcher's self-update through the real window: the local API server offers 0.0.9, a
// copy of the built launcher (never the build's own binary) signs in, meets a hostile answer
// without harm, then shows "Update Required",
// refuses a tampered package, then replaces itself and restarts as 0.0.9. Run by
// scripts/test.d/40-updater, which sets ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT,
// ORVIK_UPDATE_KEY and a throwaway HOME / XDG folders.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import {
  openSession,
  startDriver,
  waitFor as waitUntil,
} from "./support/driver.mjs";

const binary = process.env.ORVIK_BINARY;
const devApiProgram = process.env.ORVIK_DEV_API;
const apiPort = Number(process.env.ORVIK_API_PORT);
const updateKey = process.env.ORVIK_UPDATE_KEY;
assert.ok(
  binary && existsSync(binary),
  "ORVIK_BINARY must name the built launcher",
);
assert.ok(
  devApiProgram && existsSync(devApiProgram),
  "ORVIK_DEV_API must name the built orvik-dev-api",
);
assert.ok(
  apiPort > 0,
  "ORVIK_API_PORT must be the port that the launcher's build talks to",
);
assert.ok(
  updateKey && existsSync(updateKey),
  "ORVIK_UPDATE_KEY must name the build's minisign secret key",
);
const outDir =
  process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });

const generous = 30_000;
const RUNNING = "0.0.8";
const OFFERED = "0.0.9";
const NOTES = "Faster downloads\nA calmer sign-in screen";
const DEMO = { email: "demo@orvik.test", password: "orvik-demo" };
const PACKAGE_PATH = `/api/launcher/packages/${OFFERED}`;

// Self-update steps restart the launcher: they get a longer default bound than the shared one.
const waitFor = (condition, what, limit = generous) =>
  waitUntil(condition, what, limit);

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** The same build reporting a higher version: its one version text raised to OFFERED. */
function packageOfHigherVersion(bytes) {
  const from = Buffer.from(`${RUNNING}\0`);
  const at = bytes.indexOf(from);
  assert.ok(at >= 0, `the launcher holds no version text ${RUNNING}`);
  assert.equal(
    bytes.indexOf(from, at + 1),
    -1,
    `the launcher holds ${RUNNING} more than once`,
  );
  const raised = Buffer.from(bytes);
  raised.write(`${OFFERED}\0`, at, "latin1");
  return raised;
}

/** A process that runs (not a zombie) with this executable, other than `except`. */
function runningProcessOf(executable, except) {
  for (const entry of readdirSync("/proc")) {
    const pid = Number(entry);
    if (!pid || pid === except) continue;
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== executable) continue;
      if (!/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8")))
        return pid;
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return null;
}

function isRunning(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
}

class DevApi {
  static async start(args) {
    const child = spawn(
      devApiProgram,
      ["--port", String(apiPort), "--test-hooks", ...args],
      {
        stdio: ["ignore", "pipe", "inherit"],
      },
    );
    const lines = createInterface({ input: child.stdout });
    const baseUrl = await new Promise((resolve, reject) => {
      lines.once("line", (line) => resolve(line.trim()));
      child.once("exit", (code) =>
        reject(new Error(`orvik-dev-api exited with ${code} before serving`)),
      );
    });
    lines.on("line", () => undefined);
    const api = new DevApi();
    api.child = child;
    api.baseUrl = baseUrl;
    return api;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await ended;
  }

  async send(method, path, body) {
    const response = await fetch(`${this.baseUrl}${path}`, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  }

  async requestedPaths() {
    const log = await this.send("GET", "/__test/requests");
    return (Array.isArray(log) ? log : log.requests).map((r) => r.path);
  }
}

const buttonNamed = (text) => By.xpath(`//button[normalize-space()='${text}']`);
const updateDialog = By.xpath(
  "//div[@role='dialog'][.//h2[normalize-space()='Update Required']]",
);

describe("the launcher's self-update", () => {
  let work;
  let installed;
  let original;
  let offered;
  let api;
  let driverHandle;
  let driver;
  let firstPid;
  let restartedPid = null;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "orvik-updater-e2e-"));
    mkdirSync(join(work, "app"));
    installed = join(work, "app", "orvik");
    copyFileSync(binary, installed);
    chmodSync(installed, 0o755);
    original = readFileSync(installed);
    offered = packageOfHigherVersion(original);
    const packageFile = join(work, `orvik-${OFFERED}`);
    writeFileSync(packageFile, offered);

    api = await DevApi.start([
      "--launcher-update",
      OFFERED,
      "--update-package",
      packageFile,
      "--minisign-key",
      updateKey,
      "--update-notes",
      NOTES,
    ]);
    const pidFile = join(work, "launcher.pid");
    const wrapper = join(work, "start-launcher.sh");
    writeFileSync(
      wrapper,
      `#!/bin/sh\necho $$ > "${pidFile}"\nexec "${installed}" "$@"\n`,
    );
    chmodSync(wrapper, 0o755);

    driverHandle = await startDriver();
    driver = await openSession(driverHandle.url, wrapper);
    await driver.manage().setTimeouts({ script: generous });
    firstPid = Number(readFileSync(pidFile, "utf8").trim());
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverHandle?.driverProcess.kill();
    if (restartedPid && isRunning(restartedPid))
      process.kill(restartedPid, "SIGTERM");
    await api?.stop();
  });

  async function screenshot(name) {
    writeFileSync(
      join(outDir, `updater-${name}.png`),
      Buffer.from(await driver.takeScreenshot(), "base64"),
    );
  }

  it("answers a deeply nested update offer with an error and keeps running", async () => {
    // 50,000 levels in an unknown member, around a valid offer: once a crash on every sign-in.
    const deep = `{"x":${"[".repeat(50_000)}${"]".repeat(50_000)},"version":"9.9.9","url":"http://127.0.0.1:1/p","signature":"c2ln"}`;
    await api.send("POST", "/__test/faults", {
      path: `/api/launcher/update/linux/x86_64/${RUNNING}`,
      body: deep,
      times: 1,
    });
    const email = await driver.wait(
      until.elementLocated(By.css("input[placeholder=Email]")),
      generous,
    );
    assert.equal((await driver.findElements(updateDialog)).length, 0);
    await driver.executeScript(`
      window.__checkFailures = [];
      const log = console.error.bind(console);
      console.error = (...args) => { if (args[0] === "Update check failed:") window.__checkFailures.push(String(args[1])); log(...args); };`);
    await email.sendKeys(DEMO.email);
    await driver
      .findElement(By.css("input[placeholder=Password]"))
      .sendKeys(DEMO.password);
    await driver.findElement(By.css("button[type=submit]")).click();

    const failures = await waitFor(async () => {
      const seen = await driver.executeScript("return window.__checkFailures");
      return seen.length ? seen : null;
    }, "the failed update check");
    assert.deepEqual(failures, [
      "Invalid update response: nested deeper than 128 levels at line 1 column 133",
    ]);
    assert.ok(isRunning(firstPid), "the launcher keeps running");
    assert.equal((await driver.findElements(updateDialog)).length, 0);
  });

  it("shows Update Required with the offered version and notes when the next check finds it", async () => {
    // A reload starts the page afresh, still signed in: its check gets the real offer.
    await driver.navigate().refresh();
    const dialog = await driver.wait(
      until.elementLocated(updateDialog),
      generous,
    );
    await driver.wait(until.elementIsVisible(dialog), generous);
    const text = await dialog.getText();
    assert.match(text, new RegExp(`Orvik v${OFFERED.replaceAll(".", "\\.")}`));
    assert.match(text, /A new version is available/);
    assert.match(text, /Faster downloads\s+A calmer sign-in screen/);
    assert.deepEqual(
      (await dialog.findElements(By.css("button"))).length,
      1,
      "the dialog offers nothing but Update Now",
    );
    await waitFor(
      () =>
        driver.executeScript(
          "return document.getAnimations().every((a) => a.playState !== 'running')",
        ),
      "the dialog's entrance",
    );
    await screenshot("required");
    assert.ok(
      (await api.requestedPaths()).includes(
        `/api/launcher/update/linux/x86_64/${RUNNING}`,
      ),
      "the check names the running version",
    );
  });

  it("refuses a tampered package, replaces nothing and offers Update Now again", async () => {
    await api.send("POST", "/__test/faults", {
      path: PACKAGE_PATH,
      corrupt: true,
    });
    await driver.executeScript(`
      window.__updateFailures = [];
      const log = console.error.bind(console);
      console.error = (...args) => { if (args[0] === "Update failed:") window.__updateFailures.push(String(args[1])); log(...args); };`);
    await driver.findElement(buttonNamed("Update Now")).click();

    const failures = await waitFor(async () => {
      const seen = await driver.executeScript("return window.__updateFailures");
      return seen.length ? seen : null;
    }, "the failed installation");
    assert.deepEqual(failures, [
      "The update package's signature does not verify",
    ]);
    await driver.wait(
      until.elementLocated(buttonNamed("Update Now")),
      generous,
    );
    assert.equal(
      (
        await driver.findElements(
          By.xpath("//*[normalize-space()='Downloading update...']"),
        )
      ).length,
      0,
    );

    assert.equal(
      sha256(readFileSync(installed)),
      sha256(original),
      "the executable is unchanged",
    );
    assert.deepEqual(
      readdirSync(join(work, "app")),
      ["orvik"],
      "no update file is left beside it",
    );
    assert.ok((await api.requestedPaths()).includes(PACKAGE_PATH));
    assert.ok(isRunning(firstPid), "the launcher keeps running");
    await screenshot("refused");
  });

  it("installs the signed package, and the restarted program reports the new version", async () => {
    await api.send("DELETE", "/__test/faults");
    await api.send("DELETE", "/__test/requests");
    await driver.findElement(buttonNamed("Update Now")).click();

    restartedPid = await waitFor(
      () => runningProcessOf(installed, firstPid),
      "the restarted launcher",
    );
    await waitFor(() => !isRunning(firstPid), "the first launcher's exit");
    assert.equal(
      sha256(readFileSync(installed)),
      sha256(offered),
      "the executable is the package",
    );
    assert.deepEqual(readdirSync(join(work, "app")), ["orvik"]);

    // The restarted program, still signed in, asks for updates as the new version.
    await waitFor(
      async () =>
        (await api.requestedPaths()).includes(
          `/api/launcher/update/linux/x86_64/${OFFERED}`,
        ),
      "the restarted launcher's update check",
    );
    assert.ok(isRunning(restartedPid), "the restarted launcher runs");
    await waitFor(
      () =>
        spawnSync("xwininfo", ["-root", "-tree"], {
          encoding: "utf8",
        }).stdout.includes('"Orvik": ("orvik"'),
      "the restarted launcher's window",
    );
  });
});
