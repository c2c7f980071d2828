// The real window under Xvfb, driven through WebKitWebDriver. Run by scripts/test.d/20-window,
// which sets ORVIK_BINARY and a throwaway HOME / XDG folders.
import { mkdtempSync, readFileSync, writeFileSync, existsSync, chmodSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { call, generous, openSession, startDriver, waitFor } from "./support/driver.mjs";

const binary = process.env.ORVIK_BINARY;
assert.ok(binary && existsSync(binary), "ORVIK_BINARY must name the built launcher");
const outDir = process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });

// The launcher behind a small wrapper that records its exit code.
function wrapper(exitFile) {
  const path = join(outDir, `orvik-wrapper-${process.pid}-${Math.random().toString(36).slice(2)}.sh`);
  writeFileSync(path, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${exitFile}"\n`);
  chmodSync(path, 0o755);
  return path;
}

function windowId() {
  const [main] = orvikWindows();
  assert.ok(main, "no Orvik window on the display");
  return main.id;
}

import { spawnSync } from "node:child_process";
import { orvikWindows } from "./support/desktop.mjs";
function spawnSyncText(command, args, env) {
  const result = spawnSync(command, args, {
    encoding: "utf8",
    env: env ?? process.env,
  });
  return `${result.stdout ?? ""}${result.stderr ?? ""}`;
}

// The API server's address compiled into the build (the page may talk to it).
const apiBase = process.env.ORVIK_API_BASE_URL ?? "http://127.0.0.1:8787";

// A web site on this machine that records every request it gets.
class ForeignSite {
  static async start() {
    const site = new ForeignSite();
    site.requests = [];
    site.server = createServer((request, response) => {
      site.requests.push(request.url);
      response.setHeader("Content-Type", "text/html");
      response.end(
        "<script>window.webkit.messageHandlers.ipc.postMessage({cmd: 'uninstall_project', payload: {}})</script>",
      );
    });
    await new Promise((resolve) => site.server.listen(0, "127.0.0.1", resolve));
    site.url = `http://127.0.0.1:${site.server.address().port}`;
    return site;
  }

  stop() {
    return new Promise((resolve) => this.server.close(resolve));
  }
}

// The colour of one pixel of an X window, as "#RRGGBB".
function pixelColour(id, x, y) {
  const text = spawnSyncText("import", ["-window", id, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"]);
  const match = text.match(/#[0-9A-F]{6}/);
  assert.ok(match, text);
  return match[0];
}

describe("the launcher's window", () => {
  let driverHandle;
  let driver;
  const exitFile = join(outDir, "main-session.exit");

  before(async () => {
    driverHandle = await startDriver();
    driver = await openSession(driverHandle.url, wrapper(exitFile));
    await driver.manage().setTimeouts({ script: generous });
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    driverHandle?.driverProcess.kill();
  });

  it("shows the splash screen first", async () => {
    await driver.navigate().refresh();
    // Read in one step: on a busy machine the splash may be gone by a second request.
    const text = await waitFor(
      () =>
        driver.executeScript(
          "const s = document.querySelector('[data-testid=splash]'); return s && s.innerText;",
        ),
      "the splash",
    );
    assert.match(text, /Orvik\s*Loading\.\.\./);
    const shot = await driver.takeScreenshot();
    writeFileSync(join(outDir, "splash.png"), Buffer.from(shot, "base64"));
  });

  it("is titled Orvik, 1200 x 800 and undecorated", async () => {
    assert.equal(await driver.getTitle(), "Orvik");
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 1200);
    assert.equal(rect.height, 800);
    const id = windowId();
    assert.match(spawnSyncText("xprop", ["-id", id, "WM_NAME"]), /"Orvik"/);
    // Motif hints: flags include decorations (0x2), decorations 0.
    assert.match(spawnSyncText("xprop", ["-id", id, "_MOTIF_WM_HINTS"]), /= 0x2, 0x0, 0x0/);
    assert.deepEqual(await call(driver, "window.is_decorated"), { ok: false });
    assert.deepEqual(await call(driver, "window.title"), { ok: "Orvik" });
  });

  it("cannot be made smaller than 800 x 600", async () => {
    await driver.manage().window().setRect({ width: 500, height: 400 });
    const rect = await waitFor(async () => {
      const r = await driver.manage().window().getRect();
      return r.width !== 1200 ? r : null;
    }, "the resize");
    assert.equal(rect.width, 800);
    assert.equal(rect.height, 600);
    await driver.manage().window().setRect({ width: 1200, height: 800 });
  });

  it("answers the program's commands and refuses unknown ones", async () => {
    const dir = await call(driver, "get_default_install_dir");
    assert.equal(dir.ok, join(process.env.XDG_DATA_HOME, "Orvik", "projects"));
    for (const name of ["nope", "", "Check_update", "check_update "]) {
      assert.deepEqual(await call(driver, name), {
        error: `Command ${name} not found`,
      });
    }
    // Arguments passed as an array arrive as bytes, which no argument can be read from.
    const bytes = await call(driver, "get_directory_size", [1, 2, 3]);
    assert.match(bytes.error, /get_directory_size.*dirPath.*bytes payload/);
  });

  it("permits the window operations of the capability only", async () => {
    assert.deepEqual(await call(driver, "window.minimize", { label: "main" }), {
      ok: null,
    });
    assert.deepEqual(await call(driver, "window.set_title", { label: "main", value: "x" }), {
      error: "Command window.set_title not allowed",
    });
    assert.deepEqual(await call(driver, "menu.new"), {
      error: "menu.new is not supported on this platform",
    });
  });

  it("has the updater's operations wired", async () => {
    // Nothing serves the update endpoint here: the check reaches the updater and fails there.
    const checked = await call(driver, "updater.check");
    assert.ok(!String(checked.error ?? "").includes("not supported"), JSON.stringify(checked));
    assert.deepEqual(await call(driver, "updater.download_and_install", { rid: 999 }), {
      error: "no update to install",
    });
  });

  it("tells the page the label of its window, which page code cannot change", async () => {
    const label = await driver.executeScript(
      `try { window.__ORVIK_WINDOW_LABEL__ = "other"; } catch {}
       return window.__ORVIK_WINDOW_LABEL__;`,
    );
    assert.equal(label, "main");
  });

  it("tells its name, version and identifier", async () => {
    assert.deepEqual(await call(driver, "app.version"), { ok: "0.0.8" });
    assert.deepEqual(await call(driver, "app.name"), { ok: "Orvik" });
    assert.deepEqual(await call(driver, "app.identifier"), {
      ok: "dev.halvent.orvik",
    });
  });

  it("delivers events to the pages that listen", async () => {
    await driver.executeScript(`
      window.__seen = [];
      const earlier = window.__ORVIK_EVENT__;
      window.__ORVIK_EVENT__ = (name, payload) => { window.__seen.push([name, payload]); earlier && earlier(name, payload); };`);
    await call(driver, "event.emit", { event: "unheard", payload: 1 });
    assert.deepEqual(await call(driver, "event.listen", { event: "e2e-ping" }), { ok: null });
    assert.deepEqual(
      await call(driver, "event.emit", {
        event: "e2e-ping",
        payload: { n: 1, text: 'ü"' },
      }),
      {
        ok: null,
      },
    );
    const seen = await waitFor(async () => {
      const list = await driver.executeScript("return window.__seen");
      return list.length ? list : null;
    }, "the event");
    assert.deepEqual(seen, [["e2e-ping", { n: 1, text: 'ü"' }]]);
  });

  it("keeps to its own content: foreign navigations and frames are refused, the page works on", async () => {
    const foreign = await ForeignSite.start();
    try {
      // A navigation of the main frame by the page to one of the page's own script assets (no
      // document to show), to another site, then one by the driver: all refused.
      const asset = await driver.executeScript("return document.querySelector('script[src]').src");
      assert.match(asset, /^orvik:\/\/localhost\/assets\/.*\.js$/);
      await driver.executeScript("window.__stays = true; location.href = arguments[0];", asset);
      await driver.executeScript("location.href = arguments[0];", `${foreign.url}/page.html`);
      await driver.manage().setTimeouts({ pageLoad: 3_000, script: generous });
      await driver.get(`${foreign.url}/driven.html`).catch(() => undefined);
      await driver.manage().setTimeouts({ pageLoad: 300_000, script: generous });
      assert.equal(await driver.getCurrentUrl(), "orvik://localhost/index.html");
      assert.equal(await driver.executeScript("return window.__stays"), true, "the same document");

      // A frame of another origin is not loaded: the content policy reports it, the frame stays empty.
      const framed = await driver.executeAsyncScript(
        `const [url, done] = arguments;
         document.addEventListener("securitypolicyviolation", (e) => {
           done({ directive: e.effectiveDirective, frame: frame.contentDocument && frame.contentDocument.URL });
         }, { once: true });
         const frame = document.createElement("iframe");
         frame.src = url;
         document.body.append(frame);`,
        `${foreign.url}/frame.html`,
      );
      assert.deepEqual(framed, {
        directive: "frame-src",
        frame: "about:blank",
      });

      // Connections: the API server's origin is admitted, any other is not.
      const fetched = await driver.executeAsyncScript(
        `const [api, other, done] = arguments;
         const violations = [];
         document.addEventListener("securitypolicyviolation", (e) => violations.push(e.blockedURI));
         const outcome = (p) => p.then(() => "answered", () => "failed");
         Promise.all([outcome(fetch(api + "/api/nothing")), outcome(fetch(other))]).then((results) =>
           done({ results, violations }));`,
        apiBase,
        `${foreign.url}/fetched`,
      );
      assert.equal(fetched.results[1], "failed");
      assert.deepEqual(fetched.violations, [`${foreign.url}/fetched`]);

      // Reaching our own page again works; the foreign site never saw a request.
      await driver.get("orvik://localhost/index.html");
      // The splash, or on a slow machine the sign-in screen that follows it within two seconds.
      await driver.wait(until.elementLocated(By.css("[data-testid=splash], input[type=email]")), generous);
      assert.deepEqual(await call(driver, "app.version"), { ok: "0.0.8" });
      assert.deepEqual(foreign.requests, []);
    } finally {
      await foreign.stop();
    }
  });

  it("draws the page under its policy, on the page's background", async () => {
    // The page's own script and style sheet run: the sign-in screen follows the splash.
    await driver.wait(until.elementLocated(By.css("input[type=email]")), generous);
    assert.equal(
      await driver.executeScript("return getComputedStyle(document.body).backgroundColor"),
      "rgb(13, 13, 20)",
    );
    // Where the page paints nothing the web view shows the page's colour, as it does before
    // the page's first paint (not the toolkit's light grey or WebKit's white).
    await driver.executeScript(`
      document.getElementById("root").style.display = "none";
      document.documentElement.style.background = "transparent";
      document.body.style.background = "transparent";`);
    const id = windowId();
    await waitFor(() => pixelColour(id, 600, 400) === "#0D0D14", "the web view's own background");
    await driver.navigate().refresh();
  });

  it("keeps the opener in its URL scope and answers window.confirm with a promise", async () => {
    assert.deepEqual(await call(driver, "opener.open_url", { url: "file:///etc/passwd" }), {
      error: "Not allowed to open url file:///etc/passwd",
    });
    assert.deepEqual(await call(driver, "opener.open_path", { path: "/etc" }), {
      error: "Command opener.open_path not allowed",
    });
    const kind = await driver.executeScript("return window.confirm('Still there?') instanceof Promise");
    assert.equal(kind, true);
  });

  it("is the one launcher: another start brings this window to the front and ends", async () => {
    const id = windowId();
    const focused = () => Number(spawnSyncText("xdotool", ["getwindowfocus"]).trim());
    const root = spawnSyncText("xwininfo", ["-root"]).match(/Window id: (0x[0-9a-f]+)/)[1];
    spawnSync("xdotool", ["windowfocus", "--sync", root]);
    assert.equal(focused(), Number(root), "the focus moved away first");

    const second = spawnSync(binary, [], {
      encoding: "utf8",
      env: process.env,
      timeout: generous,
    });
    assert.equal(second.status, 0, `the second launcher: ${second.error ?? ""} ${second.stderr}`);
    await waitFor(() => focused() === Number(id), "the running window in front");
    const big = orvikWindows().filter((w) => w.width >= 800 && w.height >= 600);
    assert.deepEqual(
      big.map((w) => w.id),
      [id],
      "one launcher window",
    );
    assert.deepEqual(await call(driver, "app.version"), { ok: "0.0.8" });
  });

  it("ends the process with code 0 when the window closes, also when asked twice at once", async () => {
    // Both calls are answered before the window goes; the second finds it closing, not gone.
    await driver
      .executeAsyncScript(
        `const done = arguments[0];
         const close = () => window.webkit.messageHandlers.ipc.postMessage({ cmd: "window.close", payload: { label: "main" } });
         Promise.allSettled([close(), close()]).then((answers) => done(answers.map((a) => a.status)));`,
      )
      .catch(() => undefined);
    const code = await waitFor(
      () => existsSync(exitFile) && readFileSync(exitFile, "utf8").trim(),
      "the exit",
    );
    assert.equal(code, "0");
  });
});

describe("the page's storage", () => {
  it("persists across runs", async () => {
    const driverHandle = await startDriver();
    try {
      for (const [run, script] of [
        ["first", "localStorage.setItem('orvik-e2e', 'kept'); return localStorage.getItem('orvik-e2e');"],
        ["second", "return localStorage.getItem('orvik-e2e');"],
      ]) {
        const exitFile = join(outDir, `storage-${run}.exit`);
        const driver = await openSession(driverHandle.url, wrapper(exitFile));
        await driver.manage().setTimeouts({ script: generous });
        assert.equal(await driver.executeScript(script), "kept", `${run} run`);
        await call(driver, "window.close", { label: "main" }).catch(() => undefined);
        await waitFor(() => existsSync(exitFile), `the ${run} run's exit`);
        await driver.quit().catch(() => undefined);
      }
    } finally {
      driverHandle.driverProcess.kill();
    }
  });
});

describe("without a display", () => {
  it("exits with 101 and says why", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const result = spawnSync(binary, [], {
      encoding: "utf8",
      env,
      timeout: generous,
    });
    assert.equal(result.status, 101);
    const lines = result.stderr.trim().split("\n");
    assert.match(lines.at(-1), /^error while running Orvik: cannot open display/);
  });
});
