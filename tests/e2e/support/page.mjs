// The launcher's window as a user sees it, driven through WebKitWebDriver: the page object of the
// window suites. It starts the launcher behind a wrapper that tells its process id, so that
// `close` ends the launcher even when the web process died and the driver's session is gone.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { DEMO } from "./dev-api.mjs";
import { generous, openSession, startDriver, waitFor } from "./driver.mjs";
import { endProcess, launcherWrapper, pidFrom } from "./processes.mjs";

const RECORDER = readFileSync(new URL("./recorder.js", import.meta.url), "utf8");

/** Whether arguments[0] kept the same box over two frames and is what a click at its middle reaches. */
const SETTLED = `
  const [element, done] = arguments;
  const box = () => JSON.stringify(element.getBoundingClientRect());
  const before = box();
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const { x, y, width, height } = element.getBoundingClientRect();
    const hit = document.elementFromPoint(x + width / 2, y + height / 2);
    done(box() === before && hit !== null && element.contains(hit));
  }));`;

/** A short description of what lies at the middle of arguments[0]. */
const TOP_AT_MIDDLE = `
  const { x, y, width, height } = arguments[0].getBoundingClientRect();
  const hit = document.elementFromPoint(x + width / 2, y + height / 2);
  return hit ? hit.outerHTML.slice(0, 300) : "nothing";`;

/** An XPath string literal for `text` (one with an apostrophe is quoted with double quotes). */
export const quote = (text) => (text.includes("'") ? `"${text}"` : `'${text}'`);
export const buttonNamed = (text) => By.xpath(`//button[normalize-space()=${quote(text)}]`);
export const dialogNamed = (title) => By.xpath(`//div[@role='dialog' and @aria-label=${quote(title)}]`);
export const cardNamed = (name) => By.css(`main [role=link][aria-label="${name}"]`);
export const factRow = (label) =>
  By.xpath(`//span[normalize-space()=${quote(label)}]/following-sibling::span[1]`);

/** Numbered screenshots in `folder`: `<prefix>-NN-<name>.png`. */
export class Screenshots {
  constructor(folder, prefix) {
    this.folder = folder;
    this.prefix = prefix;
    this.count = 0;
  }

  save(name, png) {
    this.count += 1;
    const number = String(this.count).padStart(2, "0");
    writeFileSync(join(this.folder, `${this.prefix}-${number}-${name}.png`), png);
  }
}

export class LauncherWindow {
  /** `binary` is the launcher; the wrapper and its pid file go to `folder`. */
  constructor({ binary, folder, screenshots }) {
    this.binary = binary;
    this.folder = folder;
    this.screenshots = screenshots;
    this.pidFile = join(folder, `launcher-${process.pid}.pid`);
  }

  /** Starts WebKitWebDriver and the launcher in a new session; answers the wall clock at the start. */
  async open() {
    this.driverHandle = await startDriver();
    const started = Date.now();
    this.driver = await openSession(
      this.driverHandle.url,
      launcherWrapper(this.folder, this.binary, this.pidFile),
    );
    await this.driver.manage().setTimeouts({ script: generous });
    return started;
  }

  /**
   * Ends the session and the launcher. A session whose web process died may never answer its end,
   * and the launcher holds the test runner's output while it runs: it is ended by its process id.
   */
  async close() {
    const pid = pidFrom(this.pidFile);
    if (this.driver) {
      const quit = this.driver.quit().catch(() => undefined);
      await Promise.race([quit, new Promise((resolve) => setTimeout(resolve, 10_000))]);
    }
    this.driver = undefined;
    this.driverHandle?.driverProcess.kill();
    this.driverHandle = undefined;
    await endProcess(pid);
  }

  launcherPid() {
    const pid = pidFrom(this.pidFile);
    assert.ok(pid, "the launcher has told no process id");
    return pid;
  }

  async screenshot(name) {
    this.screenshots.save(name, Buffer.from(await this.driver.takeScreenshot(), "base64"));
  }

  /**
   * The elements matching `locator`. The driver refuses a whole listing when one of its matches
   * leaves the document while being listed (a toast at the end of its four seconds, a placeholder
   * that the loaded page replaces): that is a moment's race, and means a second look.
   */
  async findAll(locator) {
    for (let look = 1; ; look++) {
      try {
        return await this.driver.findElements(locator);
      } catch (error) {
        if (error.name !== "StaleElementReferenceError" || look === 5) throw error;
      }
    }
  }

  find(locator, limit = generous) {
    return waitFor(async () => (await this.findAll(locator))[0], `${locator}`, limit);
  }

  /** The first element matching `locator` once it is displayed (one that the page replaced meanwhile is looked up again). */
  visible(locator, limit = generous) {
    return waitFor(
      async () => {
        const [element] = await this.findAll(locator);
        const shown = await element?.isDisplayed().catch((error) => {
          if (error.name === "StaleElementReferenceError") return false;
          throw error;
        });
        return shown ? element : null;
      },
      `${locator} to be displayed`,
      limit,
    );
  }

  async click(locator, limit = generous) {
    for (let look = 1; ; look++) {
      const element = await this.visible(locator, limit);
      try {
        // In the middle of the view, where no toast in the corner covers it.
        await this.driver.executeScript(
          "arguments[0].scrollIntoView({ block: 'center', inline: 'center' })",
          element,
        );
        await this.settled(element);
        await element.click();
        return element;
      } catch (error) {
        // Replaced by the page before the click was given: the new element gets it.
        if (error.name === "StaleElementReferenceError" && look < 3) continue;
        // Covered by a toast in the corner (one that arrived after the last dismissal): a user
        // closes it and clicks again.
        if (error.name === "ElementClickInterceptedError" && look < 3) {
          await this.dismissToasts();
          continue;
        }
        await this.screenshot("click-failed");
        if (error.name === "ElementClickInterceptedError")
          error.message += `; on top of it: ${await this.driver.executeScript(TOP_AT_MIDDLE, element)}`;
        throw error;
      }
    }
  }

  /**
   * Waits (briefly) until `element` stands still, with the same box on two frames, and is what a
   * click at its middle reaches: a page fading in or a list laying itself out again after the
   * window's size changed moves what a click was aimed at. Something that stays on top (a toast)
   * is left to the click's own refusal.
   */
  async settled(element) {
    await waitFor(
      () => this.driver.executeAsyncScript(SETTLED, element),
      "the element to stand still where a click reaches it",
      3_000,
    ).catch((error) => {
      if (error.name === "StaleElementReferenceError") throw error;
    });
  }

  async gone(locator, what, limit = generous) {
    await waitFor(async () => (await this.findAll(locator)).length === 0, what, limit);
  }

  /** The element's text as the document holds it (an element still fading in has no visible text). */
  async text(locator) {
    const element = await this.visible(locator);
    return (await element.getAttribute("textContent")).trim();
  }

  /** Reads the page's record (support/recorder.js) through `expression`, adding the watcher if needed. */
  record(expression) {
    return this.driver.executeScript(
      `${RECORDER}\nconst record = window.__journeyRecord;\nreturn ${expression};`,
    );
  }

  /** Starts the current step's part of the record. */
  markStep() {
    return this.record("(record.mark = { toasts: record.toasts.length, labels: record.labels.length })");
  }

  /** Waits until the page has shown, in this step, a toast matching `pattern`; answers its text. */
  toast(pattern, limit = generous) {
    return this.shownInStep("toasts", (text) => pattern.test(text), `a toast matching ${pattern}`, limit);
  }

  /** Waits until a button of the content area has read `label` in this step. */
  buttonShown(label, limit = generous) {
    return this.shownInStep("labels", (text) => text === label, `a button reading "${label}"`, limit);
  }

  async shownInStep(list, matches, what, limit) {
    let shown = [];
    try {
      return await waitFor(
        async () => {
          shown = await this.record(`record.${list}.slice(record.mark.${list} ?? 0)`);
          return shown.find(matches) ?? null;
        },
        what,
        limit,
      );
    } catch (error) {
      error.message += `; shown in this step: ${JSON.stringify(shown)}`;
      throw error;
    }
  }

  async signIn(account = DEMO) {
    await (await this.visible(By.css("input[type=email]"))).sendKeys(account.email);
    await (await this.visible(By.css("input[type=password]"))).sendKeys(account.password);
    await this.click(By.css("form button[type=submit]"));
    await this.visible(By.css("aside button[aria-label=Store]"));
  }

  async goTo(entry) {
    await this.click(By.css(`aside button[aria-label="${entry}"]`));
  }

  /** Closes the toasts in the corner, as a user would before clicking what they cover. */
  async dismissToasts() {
    const dismiss = By.css("[role=status] button[aria-label=Dismiss]");
    for (const button of await this.findAll(dismiss)) await button.click().catch(() => undefined);
    const toast = By.xpath("//*[@role='status'][.//button[@aria-label='Dismiss']]");
    await this.gone(toast, "the toasts to close", 5_000).catch(() => undefined);
  }

  async openProject(name, from = "Store") {
    await this.goTo(from);
    await this.dismissToasts();
    await this.click(cardNamed(name));
    await this.visible(By.xpath(`//h1[normalize-space()=${quote(name)}]`));
    await this.gone(By.css("[data-testid=project-loading]"), "the project page");
  }

  /** Opens the install dialog from the project page. */
  async openInstallDialog(name) {
    await this.click(buttonNamed("Install"));
    return this.visible(dialogNamed(`Install ${name}`));
  }

  /** Installs from the project page; the dialog shows the version folder to be made. */
  async install(name, expectedLocation) {
    const dialog = await this.openInstallDialog(name);
    assert.equal(await this.text(By.css("[role=dialog] [data-testid=install-location]")), expectedLocation);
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

  /** Picks `folder` in the GTK folder chooser that the launcher shows, as a user would type it. */
  async pickFolderInChooser(folder) {
    const launcherPid = this.launcherPid();
    const chooser = await waitFor(
      () => {
        const found = spawnSync(
          "xdotool",
          ["search", "--onlyvisible", "--pid", String(launcherPid), "--class", "orvik"],
          {
            encoding: "utf8",
          },
        );
        const ids = found.stdout.split("\n").filter(Boolean);
        // The main window is the first; the chooser is a second visible window of the launcher.
        return ids.length > 1 ? ids.at(-1) : null;
      },
      "the folder chooser",
      // GTK builds its chooser on first use (settings, bookmarks, icon theme): on a loaded machine
      // it once took longer than the usual bound.
      3 * generous,
    );
    const xdo = (...args) => {
      const result = spawnSync("xdotool", args, { encoding: "utf8" });
      assert.equal(result.status, 0, `xdotool ${args.join(" ")}: ${result.stderr}`);
    };
    xdo("windowfocus", "--sync", chooser);
    xdo("key", "--window", chooser, "ctrl+l");
    xdo("type", "--window", chooser, "--delay", "5", `${folder}/`);
    xdo("key", "--window", chooser, "Return");
  }
}
