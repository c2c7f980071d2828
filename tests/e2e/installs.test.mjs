// The installs record against what really happens, in the real window with the local API server:
// a Windows program's first start through Wine in a fresh prefix keeps "Playing..." until the
// program ends and counts one launch; Play on a project without a program says so; the launcher
// killed during an update starts again with a record that matches the disk, whatever moment the
// kill met. Run by scripts/test.d/35-installs, which sets ORVIK_BINARY, ORVIK_DEV_API,
// ORVIK_API_PORT, a throwaway HOME / XDG folders and a Wine prefix of its own that no program has
// used yet (WINEPREFIX).
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { DevApi } from "./support/dev-api.mjs";
import { generous, waitFor } from "./support/driver.mjs";
import { digestsBelow, zipMemberDigests } from "./support/files.mjs";
import { buttonNamed, dialogNamed, LauncherWindow, Screenshots } from "./support/page.mjs";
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
assert.ok(process.env.WINEPREFIX, "WINEPREFIX must name a fresh prefix of this run's own");
const outDir = outputFolder();
const home = process.env.HOME;
const defaultRoot = defaultInstallRoot();
// Long enough for Wine to build its prefix and for a few rounds of the 5-second process scan.
const PLAYED_SECONDS = 12;
process.env.ORVIK_SAMPLE_LIFETIME_SECONDS = String(PLAYED_SECONDS);

const fileRequest = (slug, version, path) => `/api/dl/${slug}/versions/${version}/download/${path}`;

/** Has the project page offer `version` as the latest, as the catalogue did before a release. */
async function offerOnly(api, slug, version) {
  const answer = await api.project(slug);
  const older = { ...answer, latestVersion: { ...answer.latestVersion, version, changelog: "" } };
  await api.inject({ path: `/api/projects/${slug}`, body: JSON.stringify(older) });
}

describe("the installs record", () => {
  const window = new LauncherWindow({
    binary,
    folder: home,
    screenshots: new Screenshots(outDir, "installs"),
  });
  const step = stepsInOrder();
  let api;

  before(async () => {
    for (const old of readdirSync(outDir)) if (/^installs-.*\.png$/.test(old)) rmSync(join(outDir, old));
    api = await DevApi.start(devApiProgram, apiPort);
    await api.signIn();
    await window.open();
    await window.signIn();
  });

  after(async () => {
    await window.close();
    await api?.stop();
  });

  /** The saved "orvik-downloads" state, as the page keeps it. */
  const saved = () =>
    window.driver.executeScript(`return JSON.parse(localStorage.getItem("orvik-downloads") || "{}").state`);

  const installFromStore = async (name, slug, version) => {
    await window.openProject(name);
    await window.install(name, `${defaultRoot}/${slug}/${version}`);
    await window.visible(buttonNamed("Play"), 3 * generous);
  };

  step("wine", "keeps Playing... through Wine's first start and counts one launch", [], async () => {
    assert.equal(existsSync(process.env.WINEPREFIX), false, "the Wine prefix is a new one");
    await installFromStore("Trace Tool", "trace-tool", "0.9.0");
    await window.markStep();
    const pressed = Date.now();
    await window.click(buttonNamed("Play"));
    await window.buttonShown("Playing...");
    const [pid] = await waitFor(
      () => processesNamed("Trace.exe").length > 0 && processesNamed("Trace.exe"),
      "Trace.exe running under Wine",
      generous + 60_000,
    );
    // The labels that the button took while the program surely ran: read, then the program seen
    // still running.
    let labelsWhileRunning = [];
    await waitFor(
      async () => {
        const labels = await window.record("record.labels.slice(record.mark.labels)");
        if (!processesNamed("Trace.exe").includes(pid)) return true;
        labelsWhileRunning = labels;
        return false;
      },
      "Trace.exe to end",
      generous + PLAYED_SECONDS * 1000,
    );
    const playedFor = (Date.now() - pressed) / 1000;
    const sincePlaying = labelsWhileRunning.slice(labelsWhileRunning.indexOf("Playing..."));
    assert.ok(sincePlaying.length > 0, `labels: ${JSON.stringify(labelsWhileRunning)}`);
    assert.ok(
      !sincePlaying.includes("Play"),
      `Play came back while Trace.exe ran: ${JSON.stringify(sincePlaying)}`,
    );

    await window.visible(buttonNamed("Play"));
    const record = (await saved()).installedProjects["trace-tool"];
    assert.equal(record.launchCount, 1);
    assert.ok(
      record.totalPlayTimeSeconds >= PLAYED_SECONDS - 1 && record.totalPlayTimeSeconds <= playedFor + 4,
      `${record.totalPlayTimeSeconds} s counted for ${playedFor.toFixed(1)} s of wall time`,
    );
  });

  step("no-program", "says so when Play finds no program in the project", [], async () => {
    await installFromStore("Glyph Pack", "glyph-pack", "1.0.0");
    assert.equal((await saved()).installedProjects["glyph-pack"].exePath, undefined);
    await window.markStep();
    await window.click(buttonNamed("Play"));
    await window.toast(/^No program to start in this project$/);
    await window.visible(buttonNamed("Play"));
  });

  step(
    "killed-update",
    "is killed during an update and starts again with a record the disk agrees with",
    [],
    async () => {
      const slug = "nebula-drift";
      await offerOnly(api, slug, "1.0.0");
      await installFromStore("Nebula Drift", slug, "1.0.0");
      await api.clearFaults();
      const expected = {
        "1.0.0": await api.expectedDigests(slug, "1.0.0"),
        "1.1.0": await api.expectedDigests(slug, "1.1.0"),
      };
      // What the update fetches, in order: the added and modified files, then the unchanged ones
      // that cannot be carried over (the archives that the install unpacked and deleted).
      const { diff } = await api.authorised(`/api/dl/${slug}/versions/1.1.0/diff/1.0.0`);
      const changed = [...diff.added, ...diff.modified].map((file) => file.path);
      const archives = (await api.manifest(slug, "1.1.0")).files
        .map((file) => file.path)
        .filter(
          (path) => !changed.includes(path) && !path.includes("/") && path.toLowerCase().endsWith(".zip"),
        );
      const last = fileRequest(slug, "1.1.0", [...changed, ...archives].at(-1));

      // First mid-download (the old version must stay), then soon after Update Now, where the kill
      // may meet any step of an update that is over in moments: either way the record names a whole
      // version folder, and no other folder is left.
      const rounds = [
        { what: "mid-download", fault: { chunkSize: 64, chunkDelayMs: 2000 }, afterRequest: 300 },
        { what: "50 ms after Update Now", afterClick: 50 },
      ];
      for (const round of rounds) {
        await api.clearRequests();
        if (round.fault) await api.inject({ path: last, ...round.fault, times: 1 });
        await window.openProject("Nebula Drift", "Library");
        await window.click(buttonNamed("Update"));
        const dialog = await window.visible(dialogNamed("Update to 1.1.0"));
        await dialog.findElement(By.xpath(".//button[normalize-space()='Update Now']")).click();
        if (round.fault) await api.waitForRequest(last);
        await new Promise((resolve) => setTimeout(resolve, round.afterRequest ?? round.afterClick));
        process.kill(window.launcherPid(), "SIGKILL");
        await window.close();
        await api.clearFaults();

        await window.open();
        await waitFor(async () => {
          const state = await saved();
          return state && Object.keys(state.pendingTransfers ?? {}).length === 0 ? state : null;
        }, "the unfinished update settled");
        const record = (await saved()).installedProjects[slug];
        console.log(`Killed ${round.what}: the record names ${record?.version}`);
        if (round.what === "mid-download") assert.equal(record.version, "1.0.0");
        assert.equal(record.path, join(defaultRoot, slug, record.version));
        assert.deepEqual(readdirSync(join(defaultRoot, slug)), [record.version], `${round.what}: one folder`);
        assert.deepEqual(
          digestsBelow(record.path),
          expected[record.version],
          `${round.what}: a whole version`,
        );
        if ((await window.findAll(By.css("input[type=email]"))).length > 0) await window.signIn();
        await window.visible(By.css("aside button[aria-label=Store]"));
      }
    },
  );
});
