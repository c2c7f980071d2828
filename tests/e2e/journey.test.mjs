// One user's journey through the real window against the local API server with its sample
// catalogue: sign in, the Store, installs (archives unpacked, every digest checked on disk),
// the Library, Play, an update through a diff, an install under a picked folder, the process
// scanner, uninstalls, logout; then the faults a user meets, and a Windows program played
// through Wine. Run by scripts/test.d/30-journey, which sets ORVIK_BINARY, ORVIK_DEV_API,
// ORVIK_API_PORT, a throwaway HOME / XDG folders and a Wine prefix of its own (WINEPREFIX).
import { spawn } from "node:child_process";
import {
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { By, Key } from "selenium-webdriver";
import { DevApi } from "./support/dev-api.mjs";
import { generous, waitFor } from "./support/driver.mjs";
import { bundleSizeLines } from "./support/bundle.mjs";
import { digestsBelow, sha256, zipMemberDigests } from "./support/files.mjs";
import {
  buttonNamed,
  cardNamed,
  dialogNamed,
  factRow,
  LauncherWindow,
  quote,
  Screenshots,
} from "./support/page.mjs";
import { processesNamed } from "./support/processes.mjs";
import { stepsInOrder } from "./support/steps.mjs";
import {
  launcherUnderTest,
  localServerUnderTest,
  outputFolder,
  defaultInstallRoot,
} from "./support/environment.mjs";

const binary = launcherUnderTest();
const { program: devApiProgram, port: apiPort } = localServerUnderTest();
const outDir = outputFolder();
for (const old of readdirSync(outDir)) if (/^journey-.*\.png$/.test(old)) rmSync(join(outDir, old));
const shots = new Screenshots(outDir, "journey");
const home = process.env.HOME;
const defaultRoot = defaultInstallRoot();
// The sample program that the launcher starts lives this long, so that Play ends by itself.
const PLAYED_SECONDS = 3;
process.env.ORVIK_SAMPLE_LIFETIME_SECONDS = String(PLAYED_SECONDS);

const timings = [];
function timing(what, milliseconds) {
  timings.push([what, milliseconds]);
}

// Some of what the page shows is brief: the splash (under two seconds), a toast (four seconds),
// "Playing..." (while the program starts or runs). A step that looks for it on screen while the
// machine is slow can look too late. So each document keeps a record of what it showed, kept by a
// watcher that the journey adds, and the steps look for these in that record: the splash's first
// showing (wall clock and page clock), every toast's text, and every label that a button of the
// content area took. `mark` holds where the current step's part of each list begins.

describe("a user's journey through the launcher", () => {
  const journey = new LauncherWindow({ binary, folder: home, screenshots: shots });
  const step = stepsInOrder();
  let api;
  // The current session's driver (a restart opens a new one).
  let driver;

  before(async () => {
    api = await DevApi.start(devApiProgram, apiPort);
    await api.signIn();
  });

  beforeEach(async () => {
    if (journey.driver) await journey.markStep();
  });

  after(async () => {
    await journey.close();
    await api?.stop();
    console.log("\nTimings (printed, not asserted):");
    for (const [what, ms] of timings) console.log(`  ${what.padEnd(44)} ${String(ms).padStart(6)} ms`);
    const dist = process.env.ORVIK_PAGE_DIST;
    if (dist && existsSync(dist)) console.log(`Page bundle in ${dist}:\n${bundleSizeLines(dist).join("\n")}`);
  });

  step("open", "starts with the splash and then the sign-in screen", [], async () => {
    const started = await journey.open();
    driver = journey.driver;
    // The splash is up for 1.2 s: its showing is read from the page's record, on the wall clock
    // since the launch and on the page's own clock since its navigation began.
    const splash = await waitFor(() => journey.record("record.splash"), "the splash");
    timing("start to splash", splash.at - started);
    timing("page load to splash", Math.round(splash.pageClock));
    assert.match(splash.words, /Orvik\s*Loading\.\.\./);
    // A picture of it for the run's record, while it is up: the first frames come before the splash
    // is painted (a plain background compresses to a few kilobytes, the logo and its words do not),
    // and a slow machine may only get here once it has gone.
    const splashUp = async () => (await journey.findAll(By.css("[data-testid=splash]"))).length > 0;
    await waitFor(async () => {
      if (!(await splashUp())) return true;
      const shot = Buffer.from(await driver.takeScreenshot(), "base64");
      if (shot.length < 8_000) return false;
      if (await splashUp()) shots.save("splash", shot);
      return true;
    }, "a painted splash, or the splash gone");
    // Presence, polled often: the wall clock since the launch, and the page's own clock.
    const arrival = async (css, what) => {
      await waitFor(async () => (await journey.findAll(By.css(css))).length > 0, what);
      const pageClock = Math.round(await driver.executeScript("return performance.now()"));
      timing(`start to ${what}`, Date.now() - started);
      timing(`page load to ${what}`, pageClock);
    };
    await arrival("input[type=email]", "sign-in screen");
    await journey.visible(By.css("input[type=email]"));
    await journey.screenshot("sign-in");
    journey.started = started;
  });

  step("sign-in", "signs in with the demo account and shows the Store's cards", ["open"], async () => {
    await journey.signIn();
    await journey.screenshot("library-empty");
    assert.match(await journey.text(By.css("main")), /Your library is empty/);
    const asked = Date.now();
    await journey.goTo("Store");
    await journey.visible(By.css("main [role=link][aria-label]:not([aria-label^='Featured'])"));
    timing("Store click to first cards", Date.now() - asked);
    timing("start to Store's first cards (sign-in typed)", Date.now() - journey.started);
    await journey.visible(By.css("main img"));
    await journey.screenshot("store");
    for (const name of ["Nebula Drift", "Pixel Forge", "Lumen Tiles", "Glyph Pack", "Trace Tool"])
      await journey.find(cardNamed(name));
  });

  step(
    "keyboard",
    "opens projects from the keyboard, and every page starts at the top",
    ["sign-in"],
    async () => {
      const scrollTop = () => driver.executeScript("return document.querySelector('main').scrollTop");
      const scrollToBottom = async (what) => {
        const top = await driver.executeScript(
          "const main = document.querySelector('main'); main.scrollTop = main.scrollHeight; return main.scrollTop",
        );
        assert.ok(top > 0, `${what} is taller than the content area`);
      };
      /** Focuses the element as Tab would, scrolls the content area down, then presses the key. */
      const pressOn = async (locator, key, what) => {
        const element = await journey.visible(locator);
        await driver.executeScript("arguments[0].focus()", element);
        await scrollToBottom(what);
        await driver.actions().sendKeys(key).perform();
      };
      const projectPageAtTop = async (name) => {
        await journey.visible(By.xpath(`//h1[normalize-space()=${quote(name)}]`));
        await journey.gone(By.css("[data-testid=project-loading]"), "the project page");
        assert.equal(await scrollTop(), 0, `${name}'s page starts at the top`);
        await scrollToBottom(`${name}'s page`);
      };

      // At the smallest size the project pages too are taller than the content area.
      await driver.manage().window().setRect({ width: 800, height: 600 });
      await waitFor(
        async () => (await driver.executeScript("return window.innerHeight")) === 600,
        "the smallest window",
      );
      await journey.goTo("Store");
      await pressOn(cardNamed("Nebula Drift"), Key.ENTER, "the Store");
      await projectPageAtTop("Nebula Drift");
      await journey.goTo("Settings");
      await journey.visible(By.xpath("//h2[normalize-space()='Storage']"));
      assert.equal(await scrollTop(), 0, "Settings starts at the top");

      // The slide changes every five seconds: the page opened is the one shown when Space went down.
      await journey.goTo("Store");
      await pressOn(By.css("main [role=link][aria-label^='Featured: ']"), Key.SPACE, "the Store");
      const opened = await journey.text(By.css("main h1"));
      // The first four of the Store's list, sorted by name.
      assert.ok(
        ["Glyph Pack", "Ironclad Armour Mod", "Lumen Tiles", "Nebula Drift"].includes(opened),
        opened,
      );
      await projectPageAtTop(opened);

      await journey.goTo("Store");
      await journey.click(By.css("button[aria-label='List view']"));
      await pressOn(cardNamed("Glyph Pack"), Key.SPACE, "the Store's list");
      await projectPageAtTop("Glyph Pack");
      await journey.goTo("Store");
      await journey.click(By.css("button[aria-label='Grid view']"));
      await driver.manage().window().setRect({ width: 1200, height: 800 });
      await waitFor(
        async () => (await driver.executeScript("return window.innerHeight")) === 800,
        "the window's own size again",
      );
    },
  );

  step(
    "install-archive",
    "installs a project with a top-level archive: unpacked, every digest right",
    ["sign-in"],
    async () => {
      await journey.openProject("Lumen Tiles");
      await journey.install("Lumen Tiles", `${defaultRoot}/lumen-tiles/0.3.0`);
      await journey.visible(buttonNamed("Play"));
      await journey.toast(/^Download complete: lumen-tiles$/);
      await journey.screenshot("lumen-tiles-installed");
      const folder = join(defaultRoot, "lumen-tiles", "0.3.0");
      assert.deepEqual(digestsBelow(folder), await api.expectedDigests("lumen-tiles", "0.3.0"));
      const record = await journey.installedRecord("lumen-tiles");
      assert.equal(record.path, folder);
      assert.equal(record.exePath, join(folder, "Lumen.exe"));
    },
  );

  step("library", "lists it in the Library", ["install-archive"], async () => {
    await journey.goTo("Library");
    await journey.visible(cardNamed("Lumen Tiles"));
    assert.equal((await journey.findAll(By.css("main [role=link]"))).length, 1);
    await journey.screenshot("library");
  });

  step(
    "play",
    "plays the sample program and counts the launch and the play time",
    ["install-archive"],
    async () => {
      await journey.openProject("Lumen Tiles", "Library");
      assert.equal(await journey.text(factRow("Times played")), "Never");
      await journey.click(buttonNamed("Play"));
      // "Playing..." lasts as long as the program (a few seconds).
      await journey.buttonShown("Playing...");
      await journey.screenshot("playing");
      // The play time is added once the watch sees the program gone (it polls every 3 s). A process
      // scan that began before the launch may show Play a little earlier: wait for the time itself.
      const record = await waitFor(
        async () => {
          const saved = await journey.installedRecord("lumen-tiles");
          return saved.totalPlayTimeSeconds > 0 ? saved : null;
        },
        "the play time to be added",
        generous + PLAYED_SECONDS * 1000,
      );
      assert.equal(record.launchCount, 1);
      assert.ok(record.totalPlayTimeSeconds >= PLAYED_SECONDS - 1, `played ${record.totalPlayTimeSeconds} s`);
      await journey.visible(buttonNamed("Play"));
      assert.equal(await journey.text(factRow("Times played")), "1 time");
      assert.equal(await journey.text(factRow("Play time")), "< 1m");
      assert.match(await journey.text(factRow("Last played")), /ago|now/i);
    },
  );

  step("update", "updates a project to its newer version through the diff", ["sign-in"], async () => {
    await offerOnly(api, "nebula-drift", "1.0.0");
    await journey.openProject("Nebula Drift");
    await journey.install("Nebula Drift", `${defaultRoot}/nebula-drift/1.0.0`);
    await journey.visible(buttonNamed("Play"));
    const oldFolder = join(defaultRoot, "nebula-drift", "1.0.0");
    assert.deepEqual(digestsBelow(oldFolder), await api.expectedDigests("nebula-drift", "1.0.0"));

    await api.clearFaults();
    await api.clearRequests();
    await journey.openProject("Nebula Drift", "Library");
    await journey.click(buttonNamed("Update"));
    const dialog = await journey.visible(dialogNamed("Update to 1.1.0"));
    assert.match(await dialog.getAttribute("textContent"), /New level: the Shoals/);
    await journey.screenshot("update-dialog");
    await dialog.findElement(By.xpath(".//button[normalize-space()='Update Now']")).click();
    await journey.visible(buttonNamed("Play"));
    await journey.toast(/^Update complete: nebula-drift$/);
    await journey.screenshot("updated");

    const asked = await api.requestedPaths();
    assert.ok(asked.includes(diffRequest("nebula-drift", "1.0.0", "1.1.0")), "the diff was asked for");
    for (const unchanged of ["config/settings.ini", "data/levels/level1.dat"])
      assert.ok(
        !asked.includes(fileRequest("nebula-drift", "1.1.0", unchanged)),
        `${unchanged} carried over`,
      );
    assert.ok(asked.includes(fileRequest("nebula-drift", "1.1.0", "data/music/theme.ogg")));
    assert.equal(existsSync(oldFolder), false, "the old version folder is gone");
    const newFolder = join(defaultRoot, "nebula-drift", "1.1.0");
    assert.deepEqual(digestsBelow(newFolder), await api.expectedDigests("nebula-drift", "1.1.0"));
    const record = await journey.installedRecord("nebula-drift");
    assert.equal(record.version, "1.1.0");
    assert.equal(record.path, newFolder);
  });

  step(
    "install-picked",
    "installs a second project under a folder picked in the install dialog",
    ["sign-in"],
    async () => {
      const picked = join(home, "Games");
      mkdirSync(picked, { recursive: true });
      await journey.openProject("Pixel Forge");
      const dialog = await journey.openInstallDialog("Pixel Forge");
      await journey.click(buttonNamed("Browse"));
      await journey.pickFolderInChooser(picked);
      const location = By.css("[role=dialog] [data-testid=install-location]");
      await waitFor(
        async () => (await journey.text(location)) === `${picked}/pixel-forge/2.0.0`,
        "the picked folder",
      );
      await journey.screenshot("install-dialog-picked-folder");
      await dialog.findElement(By.xpath(".//button[normalize-space()='Install']")).click();
      await journey.visible(buttonNamed("Play"));
      const folder = join(picked, "pixel-forge", "2.0.0");
      assert.deepEqual(digestsBelow(folder), await api.expectedDigests("pixel-forge", "2.0.0"));
      assert.equal(existsSync(join(defaultRoot, "pixel-forge")), false);
      assert.equal((await journey.installedRecord("pixel-forge")).path, folder);
    },
  );

  step(
    "settings",
    "shows the install folder, the installs and the launches in Settings",
    ["play", "update", "install-picked"],
    async () => {
      await journey.goTo("Settings");
      const storage = await journey.visible(By.css("section[aria-label=Storage]"));
      await waitFor(
        async () => /Total size/.test(await storage.getAttribute("textContent")),
        "the folder's size",
      );
      const text = await storage.getAttribute("textContent");
      assert.ok(text.includes(defaultRoot), text);
      assert.match(text, /3 projects installed/);
      assert.match(text, /1 total launch(?!es)/);
      await driver.executeScript("arguments[0].scrollIntoView({ block: 'center' })", storage);
      await journey.screenshot("settings");
    },
  );

  step(
    "running-outside",
    "marks a project started outside the launcher as running",
    ["install-archive"],
    async () => {
      const program = join(defaultRoot, "lumen-tiles", "0.3.0", "Lumen.exe");
      const outside = spawn(program, [], {
        stdio: "ignore",
        env: { ...process.env, ORVIK_SAMPLE_LIFETIME_SECONDS: "120" },
      });
      try {
        await journey.openProject("Lumen Tiles", "Library");
        await journey.visible(buttonNamed("Playing..."), 15_000);
        await journey.screenshot("running-outside");
      } finally {
        outside.kill("SIGKILL");
      }
      await journey.visible(buttonNamed("Play"), 15_000);
    },
  );

  step(
    "uninstall",
    "uninstalls the projects and their folders go",
    ["install-archive", "update", "install-picked"],
    async () => {
      const installs = [
        ["Lumen Tiles", "lumen-tiles", join(defaultRoot, "lumen-tiles", "0.3.0")],
        ["Nebula Drift", "nebula-drift", join(defaultRoot, "nebula-drift", "1.1.0")],
        ["Pixel Forge", "pixel-forge", join(home, "Games", "pixel-forge", "2.0.0")],
      ];
      for (const [name, slug, folder] of installs) {
        await journey.uninstall(name);
        await journey.toast(new RegExp(`^${slug} uninstalled$`));
        assert.equal(existsSync(folder), false, `${folder} removed`);
        assert.equal(await journey.installedRecord(slug), null, `${slug} no longer recorded`);
      }
      await journey.goTo("Library");
      await journey.visible(By.xpath("//p[normalize-space()='Your library is empty']"));
    },
  );

  step("logout", "logs out to the sign-in screen", ["sign-in"], async () => {
    await journey.click(By.css("aside button[aria-label=Profile]"));
    await journey.click(buttonNamed("Logout"));
    await journey.visible(By.css("input[type=email]"));
    await journey.screenshot("logged-out");
  });

  step(
    "cut-off",
    "meets a server cut off mid-download: an error toast, a Failed entry, no corrupt file, then a good retry",
    ["logout"],
    async () => {
      await journey.signIn();
      const cut = fileRequest("trace-tool", "0.9.0", "bin/trace-data.bin");
      await api.inject({ path: cut, cutAfter: 1000, times: 1 });
      await journey.openProject("Trace Tool");
      await journey.install("Trace Tool", `${defaultRoot}/trace-tool/0.9.0`);
      await journey.toast(/^Download failed: Failed to read bytes: /);
      await journey.screenshot("download-failed-toast");
      await journey.visible(buttonNamed("Install"));
      await journey.goTo("Downloads");
      const entry = await journey.visible(By.xpath("//li[.//span[normalize-space()='trace-tool']]"));
      assert.match(await entry.getAttribute("textContent"), /Failed/);
      await journey.screenshot("downloads-failed");

      const folder = join(defaultRoot, "trace-tool", "0.9.0");
      const expected = await api.expectedDigests("trace-tool", "0.9.0");
      assert.equal(existsSync(join(defaultRoot, "trace-tool")), false, "the failed install leaves no folder");
      assert.equal(await journey.installedRecord("trace-tool"), null);

      await journey.openProject("Trace Tool");
      await journey.install("Trace Tool", `${defaultRoot}/trace-tool/0.9.0`);
      await journey.visible(buttonNamed("Play"));
      assert.deepEqual(digestsBelow(folder), expected);
    },
  );

  step(
    "wine-play",
    "plays a Windows program from an archive through Wine, counts it and follows it to its end",
    ["cut-off"],
    async () => {
      const folder = join(defaultRoot, "trace-tool", "0.9.0");
      const program = join(folder, "Trace.exe");
      assert.equal((await journey.installedRecord("trace-tool")).exePath, program);
      // As an archive made on Windows leaves it: a PE image without execute bit.
      assert.equal(readFileSync(program).subarray(0, 2).toString(), "MZ");
      assert.equal(statSync(program).mode & 0o111, 0);

      await journey.openProject("Trace Tool", "Library");
      assert.equal(await journey.text(factRow("Times played")), "Never");
      const pressed = Date.now();
      await journey.click(buttonNamed("Play"));
      // "Playing..." from the launch's answer on, also while Wine creates its prefix (the process scan
      // knows the program by its name only once it runs; the launched process keeps it running).
      await journey.buttonShown("Playing...");
      await journey.screenshot("windows-program-playing");
      // Wine's first start in the journey's prefix (made whole by 30-journey) sets the program up.
      const firstStart = generous + 60_000;
      const [pid] = await waitFor(
        () => processesNamed("Trace.exe").length > 0 && processesNamed("Trace.exe"),
        "Trace.exe running under Wine",
        firstStart,
      );
      timing("Play to Windows program running (first start)", Date.now() - pressed);
      const record = await waitFor(
        async () => {
          const saved = await journey.installedRecord("trace-tool");
          return saved.totalPlayTimeSeconds > 0 ? saved : null;
        },
        "the Windows program's play time to be added",
        generous + PLAYED_SECONDS * 1000,
      );
      // Play ended with the program itself: the id it followed was the program's own.
      assert.ok(!processesNamed("Trace.exe").includes(pid), "Trace.exe still runs after Play ended");
      assert.equal(record.launchCount, 1);
      assert.ok(record.totalPlayTimeSeconds >= PLAYED_SECONDS - 1, `played ${record.totalPlayTimeSeconds} s`);
      await journey.visible(buttonNamed("Play"));
      assert.equal(await journey.text(factRow("Times played")), "1 time");
    },
  );

  step(
    "wine-outside",
    "marks a Windows program started by hand through Wine as running",
    ["cut-off"],
    async () => {
      const folder = join(defaultRoot, "trace-tool", "0.9.0");
      const outside = spawn("wine", [join(folder, "Trace.exe")], {
        cwd: folder,
        stdio: "ignore",
        env: { ...process.env, ORVIK_SAMPLE_LIFETIME_SECONDS: "120" },
      });
      try {
        await journey.openProject("Trace Tool", "Library");
        await journey.visible(buttonNamed("Playing..."), generous);
        await journey.screenshot("windows-program-running-outside");
      } finally {
        // Wine runs the program in the process it was started in.
        outside.kill("SIGKILL");
      }
      await journey.visible(buttonNamed("Play"), generous);
    },
  );

  step(
    "killed",
    "is killed during a download and started again: nothing half-done counts as installed",
    ["cut-off"],
    async () => {
      const stalled = fileRequest("glyph-pack", "1.0.0", "fonts/glyphs-bold.bin");
      await api.clearRequests();
      // Served slowly, so that the launcher is killed with the file half-written. The fonts are
      // larger than what the launcher collects in memory before writing (128 KiB), so this one is
      // streamed into a staged copy beside its name.
      await api.inject({ path: stalled, chunkSize: 512, chunkDelayMs: 2000, times: 1 });
      await journey.openProject("Glyph Pack");
      await journey.install("Glyph Pack", `${defaultRoot}/glyph-pack/1.0.0`);
      await api.waitForRequest(stalled);
      const fonts = join(defaultRoot, "glyph-pack", "1.0.0", "fonts");
      const staged = () =>
        existsSync(fonts) ? readdirSync(fonts).filter((name) => name.startsWith(".staged-")) : [];
      await waitFor(() => staged().length > 0, "the half-written file's staged copy");
      // The button's bar is drawn as wide as the percentage it reads, once its transition is over.
      const bar = await journey.visible(By.css("main [role=progressbar]"));
      assert.equal(await bar.getAttribute("aria-label"), "50%");
      await waitFor(
        () =>
          driver.executeScript(
            `const bar = arguments[0], fill = bar.firstElementChild;
           const drawn = (fill.getBoundingClientRect().width * 100) / bar.getBoundingClientRect().width;
           return Math.abs(drawn - Number(bar.getAttribute("aria-valuenow"))) < 2;`,
            bar,
          ),
        "the progress bar drawn at 50%",
      );
      await journey.screenshot("download-in-progress");
      process.kill(journey.launcherPid(), "SIGKILL");
      await journey.close();
      await api.clearFaults();
      // Left long ago: the next install's sweep spares a staged file changed in the last seconds,
      // which may be one that another call has only just made.
      const longAgo = new Date(Date.now() - 3600 * 1000);
      for (const name of staged()) utimesSync(join(fonts, name), longAgo, longAgo);

      await journey.open();
      driver = journey.driver;
      await waitFor(
        async () =>
          (await journey.findAll(By.css("input[type=email], aside button[aria-label=Store]"))).length > 0,
        "the sign-in screen or the shell",
      );
      // With the desktop's Secret Service the session outlives the process; without it, sign in again.
      const signedOut = (await journey.findAll(By.css("input[type=email]"))).length > 0;
      console.log(
        `After the restart: ${signedOut ? "signed out (no protected storage)" : "still signed in"}`,
      );
      if (signedOut) await journey.signIn();
      assert.equal(await journey.installedRecord("glyph-pack"), null);
      await journey.goTo("Library");
      await journey.visible(cardNamed("Trace Tool"));
      assert.equal((await journey.findAll(cardNamed("Glyph Pack"))).length, 0);
      await journey.openProject("Glyph Pack");
      await journey.visible(buttonNamed("Install"));
      await journey.screenshot("restarted-not-installed");

      await journey.install("Glyph Pack", `${defaultRoot}/glyph-pack/1.0.0`);
      await journey.visible(buttonNamed("Play"));
      const folder = join(defaultRoot, "glyph-pack", "1.0.0");
      assert.deepEqual(staged(), [], "the killed download's staged file is gone");
      assert.deepEqual(digestsBelow(folder), await api.expectedDigests("glyph-pack", "1.0.0"));
      assert.equal(statSync(join(folder, "notes", "empty.txt")).size, 0);
    },
  );

  step("full-update", "falls back to a full download when the diff answers 404", ["killed"], async () => {
    await offerOnly(api, "nebula-drift", "1.0.0");
    await journey.openProject("Nebula Drift");
    await journey.install("Nebula Drift", `${defaultRoot}/nebula-drift/1.0.0`);
    await journey.visible(buttonNamed("Play"));
    await api.clearFaults();
    const diff = diffRequest("nebula-drift", "1.0.0", "1.1.0");
    await api.inject({ path: diff, status: 404 });
    await api.clearRequests();

    await journey.openProject("Nebula Drift", "Library");
    await journey.click(buttonNamed("Update"));
    const dialog = await journey.visible(dialogNamed("Update to 1.1.0"));
    await dialog.findElement(By.xpath(".//button[normalize-space()='Update Now']")).click();
    await journey.visible(buttonNamed("Play"));
    await journey.toast(/^Update complete: nebula-drift$/);

    const asked = await api.requestedPaths();
    assert.ok(asked.includes(diff), "the diff was asked for first");
    const manifest = await api.manifest("nebula-drift", "1.1.0");
    for (const file of manifest.files)
      assert.ok(
        asked.includes(fileRequest("nebula-drift", "1.1.0", file.path)),
        `${file.path} downloaded in full`,
      );
    // After a full download too, the old version folder goes.
    const oldFolder = join(defaultRoot, "nebula-drift", "1.0.0");
    assert.equal(existsSync(oldFolder), false, "the old version folder is gone");
    const folder = join(defaultRoot, "nebula-drift", "1.1.0");
    assert.deepEqual(digestsBelow(folder), await api.expectedDigests("nebula-drift", "1.1.0"));
    await api.clearFaults();
  });

  step("clean", "ends clean: every project uninstalled", ["cut-off", "killed", "full-update"], async () => {
    for (const [name, slug] of [
      ["Trace Tool", "trace-tool"],
      ["Glyph Pack", "glyph-pack"],
      ["Nebula Drift", "nebula-drift"],
    ]) {
      await journey.uninstall(name);
      await journey.toast(new RegExp(`^${slug} uninstalled$`));
    }
    assert.deepEqual(Object.keys(digestsBelow(defaultRoot)), []);
  });
});

/** Has the project page offer `version` as the latest, as the catalogue did before a release. */
async function offerOnly(api, slug, version) {
  const answer = await api.project(slug);
  const manifest = await api.manifest(slug, version);
  const totalSize = manifest.files.reduce((sum, file) => sum + file.size, 0);
  const older = { ...answer, latestVersion: { version, changelog: "First release.", totalSize } };
  await api.inject({ path: `/api/projects/${slug}`, body: JSON.stringify(older) });
}

const fileRequest = (slug, version, path) => `/api/dl/${slug}/versions/${version}/download/${path}`;
const diffRequest = (slug, from, to) => `/api/dl/${slug}/versions/${to}/diff/${from}`;
