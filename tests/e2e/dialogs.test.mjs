// Dialogs and the keyboard in the real window, against the local API server with its sample
// catalogue and a launcher update on offer: the install dialog opened during the project page's
// fade-in covers the whole window at once, takes focus, keeps Tab inside, closes on Escape before
// the page does and gives focus back; then "Update Required" keeps the keyboard inside, says why
// an installation failed, offers Update Now again, and leaves the window's Close usable. Run by
// scripts/test.d/40-updater (ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT, ORVIK_UPDATE_KEY).
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, Key, until } from "selenium-webdriver";
import { DEMO, DevApi } from "./support/dev-api.mjs";
import { generous, openSession, startDriver, waitFor } from "./support/driver.mjs";

const binary = process.env.ORVIK_BINARY;
const devApiProgram = process.env.ORVIK_DEV_API;
const apiPort = Number(process.env.ORVIK_API_PORT);
const updateKey = process.env.ORVIK_UPDATE_KEY;
for (const [name, file] of [
  ["ORVIK_BINARY", binary],
  ["ORVIK_DEV_API", devApiProgram],
  ["ORVIK_UPDATE_KEY", updateKey],
])
  assert.ok(file && existsSync(file), `${name} must name an existing file`);
assert.ok(apiPort > 0, "ORVIK_API_PORT must be the port that the launcher's build talks to");

const CHECK_PATH = "/api/launcher/update/linux/x86_64/0.0.8";
const PACKAGE_PATH = "/api/launcher/packages/0.0.9";

const isRunning = (pid) => {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

describe("dialogs and the keyboard", () => {
  let work;
  let api;
  let driverHandle;
  let driver;
  let pid;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), "orvik-dialogs-e2e-"));
    // Any bytes do: the installation is made to fail.
    const packageFile = join(work, "package");
    writeFileSync(packageFile, "not a launcher");
    api = await DevApi.start(devApiProgram, apiPort, [
      "--launcher-update",
      "0.0.9",
      "--update-package",
      packageFile,
      "--minisign-key",
      updateKey,
      "--update-notes",
      "Calmer dialogs",
    ]);
    // The check after sign-in fails (shown nowhere); the one after a reload finds the update.
    await api.inject({ path: CHECK_PATH, status: 500, times: 1 });
    const pidFile = join(work, "launcher.pid");
    const wrapper = join(work, "start-launcher.sh");
    writeFileSync(
      wrapper,
      // Data folders of its own: the session it signs in is not the next suite's.
      `#!/bin/sh\necho $$ > "${pidFile}"\n` +
        `export XDG_DATA_HOME="${work}/data" XDG_CACHE_HOME="${work}/cache" XDG_CONFIG_HOME="${work}/config"\n` +
        `exec "${binary}" "$@"\n`,
    );
    chmodSync(wrapper, 0o755);
    driverHandle = await startDriver();
    driver = await openSession(driverHandle.url, wrapper);
    await driver.manage().setTimeouts({ script: generous });
    pid = Number(readFileSync(pidFile, "utf8").trim());
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverHandle?.driverProcess.kill();
    if (pid && isRunning(pid)) process.kill(pid, "SIGTERM");
    await api?.stop();
  });

  const focused = () =>
    driver.executeScript(
      `const a = document.activeElement;
       return { text: a.textContent.trim(), label: a.getAttribute("aria-label"),
                inDialog: !!a.closest("[role=dialog]"), tag: a.tagName };`,
    );
  const dialogsOpen = () => driver.executeScript(`return document.querySelectorAll("[role=dialog]").length`);
  const pressKeys = (...keys) =>
    driver
      .actions()
      .sendKeys(...keys)
      .perform();

  it("focuses the e-mail field on the sign-in screen", async () => {
    const email = await driver.wait(until.elementLocated(By.css("input[placeholder=Email]")), generous);
    await waitFor(async () => (await focused()).tag === "INPUT", "the e-mail field's focus");
    await pressKeys(DEMO.email);
    assert.equal(await email.getAttribute("value"), DEMO.email);
    await driver.findElement(By.css("input[placeholder=Password]")).sendKeys(DEMO.password, Key.ENTER);
    await driver.wait(until.elementLocated(By.css("button[aria-label=Store]")), generous);
  });

  it("opens the install dialog over the whole window during the page's fade-in, and keeps focus in it", async () => {
    await driver.findElement(By.css("button[aria-label=Store]")).click();
    const card = await driver.wait(
      until.elementLocated(By.css("[role=link][aria-label='Nebula Drift']")),
      generous,
    );
    await card.click();
    const install = await driver.wait(
      until.elementLocated(By.xpath("//main//button[normalize-space()='Install']")),
      generous,
    );
    // Opened at once, while the page still fades in: the backdrop covers the window from its
    // first frame, with no transformed ancestor making it the page's box.
    const cover = await driver.executeAsyncScript(
      `const [button, done] = arguments;
       const page = document.querySelector("main > *");
       const fading = page.getAnimations().some((a) => a.playState === "running");
       button.focus(); // as the keyboard would leave it
       button.click();
       requestAnimationFrame(() => {
         const box = document.querySelector("[data-testid=modal-backdrop]").getBoundingClientRect();
         done({ fading, box: [box.left, box.top, box.width, box.height], window: [innerWidth, innerHeight] });
       });`,
      install,
    );
    assert.deepEqual(cover.box, [0, 0, ...cover.window]);
    if (!cover.fading) console.log("note: the page's fade-in had ended before the dialog opened");

    assert.deepEqual(await focused(), {
      text: "Cancel",
      label: null,
      inDialog: true,
      tag: "BUTTON",
    });
    for (let i = 0; i < 5; i += 1) {
      await pressKeys(Key.TAB);
      assert.equal((await focused()).inDialog, true, `Tab ${i + 1} stays inside the dialog`);
    }
    await pressKeys(Key.SHIFT, Key.TAB, Key.NULL);
    assert.equal((await focused()).inDialog, true, "Shift+Tab stays inside the dialog");
  });

  it("closes the dialog on Escape before leaving the page, and gives focus back to Install", async () => {
    await pressKeys(Key.ESCAPE);
    await waitFor(async () => (await dialogsOpen()) === 0, "the dialog's close");
    assert.equal(
      (await driver.findElement(By.css("[data-testid=title-bar]")).getText()).includes("Nebula Drift"),
      true,
    );
    assert.deepEqual(await focused(), {
      text: "Install",
      label: null,
      inDialog: false,
      tag: "BUTTON",
    });
    await pressKeys(Key.ESCAPE);
    await waitFor(
      async () => (await driver.findElement(By.css("[data-testid=title-bar]")).getText()).includes("Library"),
      "the Library",
    );
  });

  it("keeps the keyboard inside Update Required, says why an installation failed, and offers Update Now again", async () => {
    await api.inject({ path: PACKAGE_PATH, corrupt: true });
    await driver.navigate().refresh();
    await driver.wait(
      until.elementLocated(By.xpath("//div[@role='dialog'][.//h2[normalize-space()='Update Required']]")),
      generous,
    );
    await waitFor(async () => (await focused()).text === "Update Now", "Update Now's focus");
    for (const keys of [[Key.TAB], [Key.SHIFT, Key.TAB, Key.NULL], [Key.ESCAPE]]) {
      await pressKeys(...keys);
      assert.equal((await focused()).text, "Update Now");
    }
    assert.equal(await dialogsOpen(), 1, "Escape leaves it open");

    await driver.findElement(By.xpath("//button[normalize-space()='Update Now']")).click();
    const alert = await waitFor(
      () => driver.executeScript(`return document.querySelector("[role=dialog] [role=alert]")?.textContent`),
      "the failure's text in the dialog",
    );
    assert.equal(alert, "Update failed: The update package's signature does not verify");
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Update Now']")), generous);
  });

  it("leaves the window's Close usable above Update Required", async () => {
    const close = await driver.findElement(By.css("[data-testid=title-bar] button[aria-label=Close]"));
    const onTop = await driver.executeScript(
      `const box = arguments[0].getBoundingClientRect();
       return arguments[0].contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2)) &&
         !!document.querySelector("[role=dialog]");`,
      close,
    );
    assert.equal(onTop, true, "nothing covers Close");
    await close.click().catch(() => undefined); // the session ends with the window
    await waitFor(() => !isRunning(pid), "the launcher's exit");
  });
});
