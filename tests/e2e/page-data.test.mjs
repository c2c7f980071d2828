// The page against what a broken or hostile API server sends, in the real window: answers of the
// wrong shape, texts that do not fit, and a server that stalls. Run by scripts/test.d/35-page-data,
// which sets ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT and a throwaway HOME / XDG folders.
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { DevApi } from "./support/dev-api.mjs";
import { generous, waitFor } from "./support/driver.mjs";
import { buttonNamed, cardNamed as card, LauncherWindow, Screenshots } from "./support/page.mjs";
import { launcherUnderTest, localServerUnderTest, outputFolder } from "./support/environment.mjs";

const binary = launcherUnderTest();
const { program: devApiProgram, port: apiPort } = localServerUnderTest();
const outDir = outputFolder();

// The page's request time limit in this suite (the automation build reads it at page load), so a
// stalled server is given up on in seconds rather than after the usual 30 s.
const TIME_LIMIT_MS = 2000;
const STALL_MS = 20_000;

const sidebar = (label) => By.css(`aside button[aria-label="${label}"]`);

const project = (slug, fields = {}) => ({
  id: slug,
  slug,
  name: slug,
  category: "game",
  description: "",
  updatedAt: "2026-01-01T00:00:00Z",
  ...fields,
});

describe("the page against a broken or slow server", () => {
  let api;
  let launcher;
  let driver;

  before(async () => {
    api = await DevApi.start(devApiProgram, apiPort);
    launcher = new LauncherWindow({
      binary,
      folder: outDir,
      screenshots: new Screenshots(outDir, "page-data"),
    });
    await launcher.open();
    driver = launcher.driver;
    await driver.wait(until.elementLocated(By.css("input[placeholder=Email]")), generous);
    await driver.executeScript(
      "localStorage.setItem('orvik-test-request-time-limit', arguments[0])",
      String(TIME_LIMIT_MS),
    );
    await driver.navigate().refresh();
  });

  // Each test lays out the faults it needs; none is left from a test before it.
  beforeEach(() => api.clearFaults());

  after(async () => {
    await launcher?.close();
    await api?.stop();
  });

  const screenshot = (name) => launcher.screenshot(name);

  /** Serves `answer` as the body of every GET of `path` until the faults are cleared. */
  const answerWith = (path, answer) => api.inject({ path, status: 200, body: JSON.stringify(answer) });

  const openPage = (label) => launcher.goTo(label);

  /** Whether the element's box lies inside the window and, for a text, whether it is cut. */
  function boxOf(locator, { parent = false } = {}) {
    return driver.executeScript(
      `const found = document.querySelector(arguments[0]);
       const el = found && arguments[1] ? found.parentElement : found;
       if (!el) return null;
       const r = el.getBoundingClientRect();
       return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height,
                cut: el.scrollWidth > el.clientWidth, width: innerWidth };`,
      locator,
      parent,
    );
  }

  it("a sign-in answer with a user of the wrong shape keeps Settings, the avatar and Logout, also after a restart", async () => {
    const real = await api.signIn();
    await api.inject({
      path: "/api/auth/login",
      times: 1,
      body: JSON.stringify({
        ...real,
        user: { id: 1, username: { length: 150_000_000 }, role: 7 },
      }),
    });
    await launcher.signIn();

    for (let start = 0; start < 2; start += 1) {
      await openPage("Settings");
      const profile = await driver.wait(
        until.elementLocated(By.css("section[aria-label=Profile]")),
        generous,
      );
      // Read as text content: the web driver leaves isolated (bdi) texts out of what it reads.
      await waitFor(
        async () => /Unknown\s*Unknown\s*User/.test(await profile.getAttribute("textContent")),
        "the profile's fallbacks",
      );
      assert.equal(await driver.findElement(By.css("button[aria-label=Profile]")).getText(), "?");
      assert.equal((await driver.findElements(buttonNamed("Logout"))).length, 1);
      // The saved record is read again at the next start.
      if (start === 0) {
        await driver.navigate().refresh();
        await driver.wait(until.elementLocated(sidebar("Settings")), generous);
      }
    }
  });

  it("a catalogue with fields of the wrong type shows the readable projects and keeps the shell", async () => {
    await answerWith("/api/projects", {
      projects: [
        null,
        project("odd", {
          name: { text: "Odd" },
          category: { en: "game" },
          description: 5,
          updatedAt: null,
        }),
        project("constructor", { name: 12 }),
        project("nebula-drift", { name: "Nebula Drift" }),
        { name: "no slug" },
      ],
    });
    await openPage("Store");
    for (const name of ["odd", "constructor", "Nebula Drift"])
      await driver.wait(until.elementLocated(card(name)), generous);
    // Sorting by category, which once broke on a category that is not a text.
    await driver.findElement(buttonNamed("Name")).click();
    await driver.findElement(buttonNamed("Date")).click();
    await driver.wait(until.elementLocated(buttonNamed("Category")), generous);
    assert.equal((await driver.findElements(By.css("main [role=link][data-context-menu]"))).length, 3);
    // A project named like a member of every object is no installed one.
    const badge = await driver
      .findElement(card("constructor"))
      .findElement(By.xpath("following-sibling::*[1]"));
    assert.equal(await badge.getAttribute("textContent"), "Install");

    // The real server knows no "odd": only that 404 reads "Project not found".
    await driver.findElement(card("odd")).click();
    await driver.wait(until.elementLocated(By.xpath("//p[normalize-space()='Project not found']")), generous);
    assert.ok(await driver.findElement(By.css("[data-testid=title-bar]")).isDisplayed());
    await screenshot("wrong-shapes");
  });

  it("the title bar keeps its buttons with a long one-word name, and long texts end inside their boxes", async () => {
    // Under the page's own cut of display texts (1,000 characters), so the whole name arrives.
    const long = "Supercalifragilistic".repeat(45);
    const spaced = Array.from({ length: 120 }, (_, i) => `word${i}`).join(" ");
    const longProject = project("long", {
      name: long,
      category: `game${"x".repeat(500)}`,
      coverImageUrl: "/covers/no-such-cover.png",
    });
    await answerWith("/api/projects", {
      projects: [longProject, project("spaced", { name: spaced })],
    });
    await answerWith("/api/projects/long", {
      project: longProject,
      latestVersion: {
        version: `1.${"0".repeat(200)}`,
        changelog: long,
        totalSize: 10,
      },
    });
    await openPage("Store");
    await driver.wait(until.elementLocated(card(long)), generous);
    // The broken cover gives way to the placeholder: no image is left in the card.
    await waitFor(
      async () => (await driver.findElement(card(long)).findElements(By.css("img"))).length === 0,
      "the broken cover to give way",
    );
    const cardTitle = await boxOf(`main [role=link][aria-label="${long}"] h3`);
    const cardBox = await boxOf(`main [role=link][aria-label="${long}"]`);
    assert.ok(cardTitle.cut && cardTitle.right <= cardBox.right - 16, JSON.stringify({ cardTitle, cardBox }));

    await driver.findElement(card(long)).click();
    await driver.wait(until.elementLocated(By.css("main h1")), generous);
    const close = await boxOf("[data-testid=title-bar] button[aria-label=Close]");
    const bar = await boxOf("[data-testid=title-bar]");
    const title = await boxOf("[data-testid=page-title]");
    assert.ok(close.right <= close.width && close.left > close.width / 2, JSON.stringify(close));
    assert.equal(bar.height, 32);
    assert.ok(
      title.cut && title.right <= close.left && title.right - title.left > 400,
      JSON.stringify(title),
    );
    const hero = await boxOf("main h1");
    assert.ok(hero.cut && hero.right <= hero.width && hero.right - hero.left > 400, JSON.stringify(hero));
    const version = await boxOf("main bdi[title^='1.000']", { parent: true });
    assert.ok(version.cut && version.right <= version.width, JSON.stringify(version));

    await driver.findElement(buttonNamed("Install")).click();
    await driver.wait(until.elementLocated(By.css("[role=dialog] h2")), generous);
    const dialog = await boxOf("[role=dialog]");
    const heading = await boxOf("[role=dialog] h2");
    assert.ok(heading.cut && heading.right <= dialog.right, JSON.stringify({ heading, dialog }));
    await screenshot("long-texts");
    await driver.findElement(buttonNamed("Cancel")).click();

    // A long spaced name stays on the title bar's one line too.
    await driver.findElement(buttonNamed("Back")).click();
    await openPage("Store");
    await (await driver.wait(until.elementLocated(card(spaced)), generous)).click();
    await waitFor(
      async () =>
        (await driver.findElement(By.css("[data-testid=page-title]")).getAttribute("textContent")).startsWith(
          "word0",
        ),
      "the spaced title",
    );
    assert.equal((await boxOf("[data-testid=title-bar]")).height, 32);
    const closeAgain = await boxOf("[data-testid=title-bar] button[aria-label=Close]");
    assert.ok(closeAgain.top === 0 && closeAgain.right <= closeAgain.width, JSON.stringify(closeAgain));
  });

  it("a stalled server is given up on and says so, with a Retry that loads once it answers", async () => {
    await openPage("Downloads");
    await api.inject({ path: "/api/projects", stallMs: STALL_MS });
    const started = Date.now();
    await openPage("Store");
    const failure = await driver.wait(until.elementLocated(By.css("main [role=alert]")), generous);
    const waited = Date.now() - started;
    assert.match(await failure.getText(), /Cannot reach the server/);
    assert.ok(waited < STALL_MS - 5000, `the Store waited ${waited} ms`);
    assert.equal(
      (await driver.findElements(By.xpath("//p[normalize-space()='No projects found']"))).length,
      0,
    );

    await api.clearFaults();
    await failure.findElement(buttonNamed("Retry")).click();
    await driver.wait(until.elementLocated(card("Nebula Drift")), generous);
    assert.equal((await driver.findElements(By.css("main [role=alert]"))).length, 0);

    // The project page likewise, and never "Project not found" for a project that exists.
    await api.inject({ path: "/api/projects/nebula-drift", stallMs: STALL_MS });
    await driver.findElement(card("Nebula Drift")).click();
    const pageFailure = await driver.wait(until.elementLocated(By.css("main [role=alert]")), generous);
    assert.match(await pageFailure.getText(), /Cannot reach the server/);
    await screenshot("stalled");
    await api.clearFaults();
    await pageFailure.findElement(buttonNamed("Retry")).click();
    await driver.wait(
      until.elementLocated(By.xpath("//main//h1[normalize-space()='Nebula Drift']")),
      generous,
    );
  });

  it("Logout from the avatar's pop-up still signs out", async () => {
    await driver.findElement(By.css("button[aria-label=Profile]")).click();
    await driver.findElement(buttonNamed("Logout")).click();
    await driver.wait(until.elementLocated(By.css("input[placeholder=Email]")), generous);
  });
});
