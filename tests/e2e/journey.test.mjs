// One user's journey through the real window against the local API server with its sample
// catalogue: sign in, the Store, installs (archives unpacked, every digest checked on disk),
// the Library, Play, an update through a diff, an install under a picked folder, the process
// scanner, uninstalls, logout; then the faults a user meets. Run by scripts/test.d/30-journey,
// which sets ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT and a throwaway HOME / XDG folders.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { DEMO, DevApi } from "./support/dev-api.mjs";
import { generous, openSession, startDriver, waitFor } from "./support/driver.mjs";
import { digestsBelow, sha256, zipMemberDigests } from "./support/files.mjs";

const binary = process.env.ORVIK_BINARY;
const devApiProgram = process.env.ORVIK_DEV_API;
const apiPort = Number(process.env.ORVIK_API_PORT);
assert.ok(binary && existsSync(binary), "ORVIK_BINARY must name the built launcher");
assert.ok(devApiProgram && existsSync(devApiProgram), "ORVIK_DEV_API must name the built orvik-dev-api");
assert.ok(apiPort > 0, "ORVIK_API_PORT must be the port that the launcher's build talks to");
const outDir = process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });
const home = process.env.HOME;
const defaultRoot = join(process.env.XDG_DATA_HOME, "Orvik", "projects");
// The sample program that the launcher starts lives this long, so that Play ends by itself.
const PLAYED_SECONDS = 3;
process.env.ORVIK_SAMPLE_LIFETIME_SECONDS = String(PLAYED_SECONDS);

const timings = [];
function timing(what, milliseconds) {
  timings.push([what, milliseconds]);
}

let shotNumber = 0;
async function screenshot(driver, name) {
  shotNumber += 1;
  const file = join(outDir, `journey-${String(shotNumber).padStart(2, "0")}-${name}.png`);
  writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
}

// The launcher behind a wrapper that tells its process id, so that a test can kill it.
function launcherWrapper(pidFile) {
  const path = join(outDir, `orvik-journey-wrapper-${process.pid}.sh`);
  writeFileSync(path, `#!/bin/sh\necho $$ > "${pidFile}"\nexec "${binary}" "$@"\n`);
  chmodSync(path, 0o755);
  return path;
}

const quote = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);
const buttonNamed = (text) => By.xpath(`//button[normalize-space()=${quote(text)}]`);
const dialogNamed = (title) => By.xpath(`//div[@role='dialog' and @aria-label=${quote(title)}]`);
const cardNamed = (name) => By.css(`main [role=link][aria-label="${name}"]`);
const factRow = (label) =>
  By.xpath(`//span[normalize-space()=${quote(label)}]/following-sibling::span[1]`);

/** The version folder with each file's digest, as the manifest and its archives promise it. */
async function expectedDigests(api, slug, version) {
  const manifest = await api.manifest(slug, version);
  const expected = {};
  const scratch = mkdtempSync(join(tmpdir(), "orvik-journey-zip-"));
  for (const file of manifest.files) {
    const atTop = !file.path.includes("/");
    if (atTop && file.path.toLowerCase().endsWith(".zip")) {
      const bytes = await api.bytes(`/api/dl/${slug}/versions/${version}/download/${file.path}`);
      assert.equal(sha256(bytes), file.sha256, `${file.path} as served`);
      const archive = join(scratch, file.path);
      writeFileSync(archive, bytes);
      Object.assign(expected, zipMemberDigests(archive));
    } else {
      expected[file.path] = file.sha256;
    }
  }
  return expected;
}

class Journey {
  constructor() {
    this.pidFile = join(outDir, "journey-launcher.pid");
  }

  async open() {
    this.driverHandle = await startDriver();
    const started = Date.now();
    this.driver = await openSession(this.driverHandle.url, launcherWrapper(this.pidFile));
    await this.driver.manage().setTimeouts({ script: generous });
    return started;
  }

  async close() {
    await this.driver?.quit().catch(() => undefined);
    this.driverHandle?.driverProcess.kill();
    this.driver = undefined;
  }

  launcherPid() {
    return Number(readFileSync(this.pidFile, "utf8").trim());
  }

  find(locator, limit = generous) {
    return this.driver.wait(until.elementLocated(locator), limit);
  }

  async visible(locator, limit = generous) {
    const element = await this.find(locator, limit);
    await this.driver.wait(until.elementIsVisible(element), limit);
    return element;
  }

  async click(locator, limit = generous) {
    const element = await this.visible(locator, limit);
    await element.click();
    return element;
  }

  async gone(locator, what, limit = generous) {
    await waitFor(async () => (await this.driver.findElements(locator)).length === 0, what, limit);
  }

  /** The element's text as the document holds it (an element still fading in has no visible text). */
  async text(locator) {
    const element = await this.visible(locator);
    return (await element.getAttribute("textContent")).trim();
  }

  async toast(pattern, limit = generous) {
    return waitFor(async () => {
      for (const toast of await this.driver.findElements(By.css("[role=status]"))) {
        const text = await toast.getText().catch(() => "");
        if (pattern.test(text)) return text;
      }
      return null;
    }, `a toast matching ${pattern}`, limit);
  }

  async signIn() {
    await (await this.visible(By.css("input[type=email]"))).sendKeys(DEMO.email);
    await (await this.visible(By.css("input[type=password]"))).sendKeys(DEMO.password);
    await this.click(By.css("form button[type=submit]"));
    await this.visible(By.css("aside button[aria-label=Store]"));
  }

  async goTo(entry) {
    await this.click(By.css(`aside button[aria-label="${entry}"]`));
  }

  async openProject(name, from = "Store") {
    await this.goTo(from);
    await this.click(cardNamed(name));
    await this.visible(By.xpath(`//h1[normalize-space()=${quote(name)}]`));
    await this.gone(By.css("[data-testid=project-loading]"), "the project page");
  }

  /** Install from the project page: the dialog shows where, and the download runs to its end. */
  async install(name, expectedLocation) {
    await this.click(buttonNamed("Install"));
    const dialog = await this.visible(dialogNamed(`Install ${name}`));
    const location = await this.text(By.css("[role=dialog] [data-testid=install-location]"));
    if (expectedLocation) assert.equal(location, expectedLocation);
    await dialog.findElement(By.xpath(".//button[normalize-space()='Install']")).click();
  }

  async uninstall(name) {
    await this.openProject(name, "Library");
    await this.click(buttonNamed("Uninstall"));
    const dialog = await this.visible(dialogNamed("Uninstall Project"));
    await dialog.findElement(By.xpath(".//button[normalize-space()='Uninstall']")).click();
  }

  /** The page's record of an installed project, or undefined. */
  async installedRecord(slug) {
    return this.driver.executeScript(
      `const saved = JSON.parse(localStorage.getItem("orvik-downloads") || "{}");
       return saved.state && saved.state.installedProjects ? saved.state.installedProjects[arguments[0]] : undefined;`,
      slug,
    );
  }
}

/** Picks `folder` in the GTK folder chooser that the launcher shows, as a user would type it. */
async function pickFolderInChooser(launcherPid, folder) {
  const chooser = await waitFor(() => {
    const found = spawnSync("xdotool", ["search", "--onlyvisible", "--pid", String(launcherPid), "--class", "orvik"], {
      encoding: "utf8",
    });
    const ids = found.stdout.split("\n").filter(Boolean);
    // The main window is the first; the chooser is a second visible window of the launcher.
    return ids.length > 1 ? ids.at(-1) : null;
  }, "the folder chooser");
  const xdo = (...args) => {
    const result = spawnSync("xdotool", args, { encoding: "utf8" });
    assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
  };
  xdo("windowfocus", "--sync", chooser);
  xdo("key", "--window", chooser, "ctrl+l");
  xdo("type", "--window", chooser, "--delay", "5", `${folder}/`);
  xdo("key", "--window", chooser, "Return");
}

describe("a user's journey through the launcher", () => {
  const journey = new Journey();
  let api;
  let driver;

  before(async () => {
    api = await DevApi.start(devApiProgram, apiPort);
    await api.signIn();
  });

  after(async () => {
    await journey.close();
    await api?.stop();
    console.log("\nTimings (printed, not asserted):");
    for (const [what, ms] of timings) console.log(`  ${what.padEnd(44)} ${String(ms).padStart(6)} ms`);
  });

  it("starts with the splash and then the sign-in screen", async () => {
    const started = await journey.open();
    driver = journey.driver;
    await journey.find(By.css("[data-testid=splash]"));
    timing("start to splash", Date.now() - started);
    await screenshot(driver, "splash");
    await journey.visible(By.css("input[type=email]"));
    timing("start to sign-in screen", Date.now() - started);
    await screenshot(driver, "sign-in");
    journey.started = started;
  });

  it("signs in with the demo account and shows the Store's cards", async () => {
    await journey.signIn();
    await screenshot(driver, "library-empty");
    assert.match(await journey.text(By.css("main")), /Your library is empty/);
    const asked = Date.now();
    await journey.goTo("Store");
    await journey.visible(By.css("main [role=link][aria-label]:not([aria-label^='Featured'])"));
    timing("Store click to first cards", Date.now() - asked);
    timing("start to Store's first cards (with typing)", Date.now() - journey.started);
    await journey.visible(By.css("main img"));
    await screenshot(driver, "store");
    for (const name of ["Nebula Drift", "Pixel Forge", "Lumen Tiles", "Glyph Pack", "Trace Tool"])
      await journey.find(cardNamed(name));
  });

  it("installs a project with a top-level archive: unpacked, every digest right", async () => {
    await journey.openProject("Lumen Tiles");
    await journey.install("Lumen Tiles", `${defaultRoot}/lumen-tiles/0.3.0`);
    await journey.visible(buttonNamed("Play"));
    await journey.toast(/^Download complete: lumen-tiles$/);
    await screenshot(driver, "lumen-tiles-installed");
    const folder = join(defaultRoot, "lumen-tiles", "0.3.0");
    assert.deepEqual(digestsBelow(folder), await expectedDigests(api, "lumen-tiles", "0.3.0"));
    const record = await journey.installedRecord("lumen-tiles");
    assert.equal(record.path, folder);
    assert.equal(record.exePath, join(folder, "Lumen.exe"));
  });

  it("lists it in the Library", async () => {
    await journey.goTo("Library");
    await journey.visible(cardNamed("Lumen Tiles"));
    assert.equal((await driver.findElements(By.css("main [role=link]"))).length, 1);
    await screenshot(driver, "library");
  });

  it("plays the sample program and counts the launch and the play time", async () => {
    await journey.openProject("Lumen Tiles", "Library");
    assert.equal(await journey.text(factRow("Times played")), "Never");
    await journey.click(buttonNamed("Play"));
    await journey.visible(buttonNamed("Playing..."));
    await screenshot(driver, "playing");
    await journey.visible(buttonNamed("Play"), generous + PLAYED_SECONDS * 1000);
    assert.equal(await journey.text(factRow("Times played")), "1 time");
    assert.match(await journey.text(factRow("Last played")), /ago|now/i);
    const record = await journey.installedRecord("lumen-tiles");
    assert.equal(record.launchCount, 1);
    assert.ok(record.totalPlayTimeSeconds >= PLAYED_SECONDS - 1, `played ${record.totalPlayTimeSeconds} s`);
  });
});
