// The real window under Xvfb, driven through WebKitWebDriver. Run by scripts/test.d/20-window,
// which sets ORVIK_BINARY and a throwaway HOME / XDG folders.
import {
  mkdtempSync,
  readFileSync,
  writeFileSync,
  existsSync,
  chmodSync,
  mkdirSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By, until } from "selenium-webdriver";
import { call, generous, openSession, startDriver, waitFor } from "./support/driver.mjs";

const binary = process.env.ORVIK_BINARY;
assert.ok(
  binary && existsSync(binary),
  "ORVIK_BINARY must name the built launcher",
);
const outDir =
  process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });

// The launcher behind a small wrapper that records its exit code.
function wrapper(exitFile) {
  const path = join(
    outDir,
    `orvik-wrapper-${process.pid}-${Math.random().toString(36).slice(2)}.sh`,
  );
  writeFileSync(path, `#!/bin/sh\n"${binary}" "$@"\necho $? > "${exitFile}"\n`);
  chmodSync(path, 0o755);
  return path;
}

function windowId() {
  const tree = spawnSyncText("xwininfo", ["-root", "-tree"]);
  const line = tree.split("\n").find((l) => l.includes('"Orvik": ("orvik"'));
  assert.ok(line, `no Orvik window in:\n${tree}`);
  return line.trim().split(/\s+/)[0];
}

import { spawnSync } from "node:child_process";
function spawnSyncText(command, args, env) {
  const result = spawnSync(command, args, {
    encoding: "utf8",
    env: env ?? process.env,
  });
  return `${result.stdout ?? ""}${result.stderr ?? ""}`;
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
    const splash = await driver.wait(
      until.elementLocated(By.css("[data-testid=splash]")),
      generous,
    );
    // Its words first: the splash is gone 1.6 s after the load, and a screenshot can take that long.
    assert.match(await splash.getText(), /Orvik\s*Loading\.\.\./);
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
    assert.match(
      spawnSyncText("xprop", ["-id", id, "_MOTIF_WM_HINTS"]),
      /= 0x2, 0x0, 0x0/,
    );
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
    assert.deepEqual(
      await call(driver, "window.set_title", { label: "main", value: "x" }),
      {
        error: "Command window.set_title not allowed",
      },
    );
    assert.deepEqual(await call(driver, "menu.new"), {
      error: "menu.new is not supported on this platform",
    });
  });

  it("has the updater's operations wired", async () => {
    // Nothing serves the update endpoint here: the check reaches the updater and fails there.
    const checked = await call(driver, "updater.check");
    assert.ok(
      !String(checked.error ?? "").includes("not supported"),
      JSON.stringify(checked),
    );
    assert.deepEqual(
      await call(driver, "updater.download_and_install", { rid: 999 }),
      {
        error: "no update to install",
      },
    );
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
    assert.deepEqual(
      await call(driver, "event.listen", { event: "e2e-ping" }),
      { ok: null },
    );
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

  it("refuses everything to a page from another origin", async () => {
    await driver.get("data:text/html,<title>other</title><p>other page</p>");
    assert.deepEqual(await call(driver, "app.version"), {
      error: "Command app.version not allowed",
    });
    assert.deepEqual(await call(driver, "get_default_install_dir"), {
      error: "Command get_default_install_dir not allowed",
    });
    await driver.get("orvik://localhost/index.html");
    assert.deepEqual(await call(driver, "app.version"), { ok: "0.0.8" });
  });

  it("keeps the opener in its URL scope and answers window.confirm with a promise", async () => {
    assert.deepEqual(
      await call(driver, "opener.open_url", { url: "file:///etc/passwd" }),
      {
        error: "Not allowed to open url file:///etc/passwd",
      },
    );
    assert.deepEqual(await call(driver, "opener.open_path", { path: "/etc" }), {
      error: "Command opener.open_path not allowed",
    });
    const kind = await driver.executeScript(
      "return window.confirm('Still there?') instanceof Promise",
    );
    assert.equal(kind, true);
  });

  it("ends the process with code 0 when the window closes", async () => {
    await call(driver, "window.close", { label: "main" }).catch(
      () => undefined,
    );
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
        [
          "first",
          "localStorage.setItem('orvik-e2e', 'kept'); return localStorage.getItem('orvik-e2e');",
        ],
        ["second", "return localStorage.getItem('orvik-e2e');"],
      ]) {
        const exitFile = join(outDir, `storage-${run}.exit`);
        const driver = await openSession(driverHandle.url, wrapper(exitFile));
        await driver.manage().setTimeouts({ script: generous });
        assert.equal(await driver.executeScript(script), "kept", `${run} run`);
        await call(driver, "window.close", { label: "main" }).catch(
          () => undefined,
        );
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
    assert.match(
      lines.at(-1),
      /^error while running Orvik: cannot open display/,
    );
  });
});
