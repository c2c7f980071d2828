// The launcher's self-update through the real window: the local API server offers 0.0.9, a
// copy of the built launcher (never the build's own binary) signs in, meets a hostile answer
// without harm, then shows "Update Required",
// refuses a tampered package, then replaces itself and restarts as 0.0.9. Run by
// scripts/test.d/40-updater, which sets ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT,
// ORVIK_UPDATE_KEY and a throwaway HOME / XDG folders.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { DEMO, DevApi } from "./support/dev-api.mjs";
import { generous as usualBound, openSession, startDriver, waitFor as waitUntil } from "./support/driver.mjs";
import { buttonNamed } from "./support/page.mjs";
import { endProcess, isRunning, launcherWrapper, pidFrom, runningProcessOf } from "./support/processes.mjs";

const binary = process.env.ORVIK_BINARY;
const devApiProgram = process.env.ORVIK_DEV_API;
const apiPort = Number(process.env.ORVIK_API_PORT);
const updateKey = process.env.ORVIK_UPDATE_KEY;
assert.ok(binary && existsSync(binary), "ORVIK_BINARY must name the built launcher");
assert.ok(devApiProgram && existsSync(devApiProgram), "ORVIK_DEV_API must name the built orvik-dev-api");
assert.ok(apiPort > 0, "ORVIK_API_PORT must be the port that the launcher's build talks to");
assert.ok(updateKey && existsSync(updateKey), "ORVIK_UPDATE_KEY must name the build's minisign secret key");
const outDir = process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });

// Self-update steps restart the launcher: half as long again as the usual bound.
const generous = 1.5 * usualBound;
const waitFor = (condition, what, limit = generous) => waitUntil(condition, what, limit);
const RUNNING = "0.0.8";
const OFFERED = "0.0.9";
const NOTES = "Faster downloads\nA calmer sign-in screen";
const PACKAGE_PATH = `/api/launcher/packages/${OFFERED}`;

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** The same build reporting a higher version: its one version text raised to OFFERED. */
function packageOfHigherVersion(bytes) {
  const from = Buffer.from(`${RUNNING}\0`);
  const at = bytes.indexOf(from);
  assert.ok(at >= 0, `the launcher holds no version text ${RUNNING}`);
  assert.equal(bytes.indexOf(from, at + 1), -1, `the launcher holds ${RUNNING} more than once`);
  const raised = Buffer.from(bytes);
  raised.write(`${OFFERED}\0`, at, "latin1");
  return raised;
}

const updateDialog = By.xpath("//div[@role='dialog'][.//h2[normalize-space()='Update Required']]");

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

    api = await DevApi.start(devApiProgram, apiPort, [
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
    const wrapper = launcherWrapper(work, installed, pidFile);

    driverHandle = await startDriver();
    driver = await openSession(driverHandle.url, wrapper);
    await driver.manage().setTimeouts({ script: generous });
    firstPid = pidFrom(pidFile);
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverHandle?.driverProcess.kill();
    await endProcess(firstPid);
    await endProcess(restartedPid);
    await api?.stop();
  });

  async function screenshot(name) {
    writeFileSync(join(outDir, `updater-${name}.png`), Buffer.from(await driver.takeScreenshot(), "base64"));
  }

  it("answers a deeply nested update offer with an error and keeps running", async () => {
    // 50,000 levels in an unknown member, around a valid offer: once a crash on every sign-in.
    const deep = `{"x":${"[".repeat(50_000)}${"]".repeat(50_000)},"version":"9.9.9","url":"http://127.0.0.1:1/p","signature":"c2ln"}`;
    await api.inject({
      path: `/api/launcher/update/linux/x86_64/${RUNNING}`,
      body: deep,
      times: 1,
    });
    const email = await driver.wait(until.elementLocated(By.css("input[placeholder=Email]")), generous);
    assert.equal((await driver.findElements(updateDialog)).length, 0);
    await driver.executeScript(`
      window.__checkFailures = [];
      const log = console.error.bind(console);
      console.error = (...args) => { if (args[0] === "Update check failed:") window.__checkFailures.push(String(args[1])); log(...args); };`);
    await email.sendKeys(DEMO.email);
    await driver.findElement(By.css("input[placeholder=Password]")).sendKeys(DEMO.password);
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
    const dialog = await driver.wait(until.elementLocated(updateDialog), generous);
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
      () => driver.executeScript("return document.getAnimations().every((a) => a.playState !== 'running')"),
      "the dialog's entrance",
    );
    await screenshot("required");
    assert.ok(
      (await api.requestedPaths()).includes(`/api/launcher/update/linux/x86_64/${RUNNING}`),
      "the check names the running version",
    );
  });

  it("refuses a tampered package, replaces nothing and offers Update Now again", async () => {
    await api.inject({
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
    assert.deepEqual(failures, ["The update package's signature does not verify"]);
    await driver.wait(until.elementLocated(buttonNamed("Update Now")), generous);
    assert.equal(
      (await driver.findElements(By.xpath("//*[normalize-space()='Downloading update...']"))).length,
      0,
    );

    assert.equal(sha256(readFileSync(installed)), sha256(original), "the executable is unchanged");
    assert.deepEqual(readdirSync(join(work, "app")), ["orvik"], "no update file is left beside it");
    assert.ok((await api.requestedPaths()).includes(PACKAGE_PATH));
    assert.ok(isRunning(firstPid), "the launcher keeps running");
    await screenshot("refused");
  });

  it("installs the signed package, and the restarted program reports the new version", async () => {
    await api.clearFaults();
    await api.clearRequests();
    await driver.findElement(buttonNamed("Update Now")).click();

    restartedPid = await waitFor(() => runningProcessOf(installed, firstPid), "the restarted launcher");
    await waitFor(() => !isRunning(firstPid), "the first launcher's exit");
    assert.equal(sha256(readFileSync(installed)), sha256(offered), "the executable is the package");
    assert.deepEqual(readdirSync(join(work, "app")), ["orvik"]);

    // The restarted program, still signed in, asks for updates as the new version.
    await waitFor(
      async () => (await api.requestedPaths()).includes(`/api/launcher/update/linux/x86_64/${OFFERED}`),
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
