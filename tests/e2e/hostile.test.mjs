// The window's calls against what a hostile page or server hands them: binary payloads, NULs in
// the texts that come back, and URLs the opener must not hand to the desktop. Run by
// scripts/test.d/20-window with the launcher of ORVIK_BINARY.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { call, generous, openSession, startDriver, waitFor } from "./support/driver.mjs";
import { endProcess, launcherWrapper, pidFrom } from "./support/processes.mjs";

const binary = process.env.ORVIK_BINARY;
assert.ok(binary && existsSync(binary), "ORVIK_BINARY must name the built launcher");
const outDir = process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
mkdirSync(outDir, { recursive: true });

// Calls the back end with a payload made in the page by `makePayload` (a function's source).
async function callWith(driver, cmd, makePayload) {
  return driver.executeAsyncScript(
    `const [cmd, done] = arguments;
     const payload = (${makePayload})();
     window.webkit.messageHandlers.ipc.postMessage({ cmd, payload }).then(
       (value) => done({ ok: value === undefined ? null : value }),
       (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`,
    cmd,
  );
}

// The notification service of the launcher's build that answers each notification after 3 s.
const slowNotifications = join(dirname(binary), "..", "tests", "orvik-slow-notifications");

describe("calls from a hostile page", () => {
  let driverHandle;
  let driver;
  const pidFile = join(outDir, `hostile-${process.pid}.pid`);

  before(async () => {
    driverHandle = await startDriver();
    driver = await openSession(driverHandle.url, launcherWrapper(outDir, binary, pidFile));
    await driver.manage().setTimeouts({ script: generous });
  });

  after(async () => {
    await driver?.quit().catch(() => undefined);
    const pid = pidFrom(pidFile);
    if (pid) await endProcess(pid);
    driverHandle?.driverProcess.kill();
  });

  it("takes binary data as a byte payload, as arrays are taken", async () => {
    for (const make of [
      "() => new Uint8Array([1, 2, 3])",
      "() => new Uint8Array([1, 2, 3]).buffer",
      "() => new Uint16Array([1, 2])",
      "() => new Uint8Array(new ArrayBuffer(8), 2, 3)",
    ]) {
      const answer = await callWith(driver, "get_directory_size", make);
      assert.match(
        answer.error ?? "",
        /command get_directory_size expected a value for key dirPath but the IPC call used a bytes payload$/,
        make,
      );
    }
  });

  it("hands back texts holding a NUL whole, the NUL as U+FFFD", async () => {
    assert.deepEqual(await call(driver, "download_project\0"), {
      error: "Command download_project\uFFFD not found",
    });
    assert.deepEqual(await call(driver, "find_exe_in_dir", { dirPath: "/nonexistent\0/tail" }), {
      error: "Directory not found: /nonexistent\uFFFD/tail",
    });
  });

  it("unpacks archives safely: a FIFO is refused at once, stored modes go through the umask", async () => {
    const work = mkdtempSync(join(tmpdir(), "orvik-hostile-zip-"));
    assert.equal(spawnSync("mkfifo", [join(work, "pipe.zip")]).status, 0);
    assert.deepEqual(
      await call(driver, "extract_zip_file", { zipPath: join(work, "pipe.zip"), destDir: join(work, "out") }),
      { error: "Cannot open zip: not a regular file" },
    );
    writeFileSync(join(work, "open.sh"), "#!/bin/sh\n");
    writeFileSync(join(work, "shared.txt"), "x");
    chmodSync(join(work, "open.sh"), 0o777);
    chmodSync(join(work, "shared.txt"), 0o666);
    assert.equal(spawnSync("zip", ["-q", "modes.zip", "open.sh", "shared.txt"], { cwd: work }).status, 0);
    assert.deepEqual(
      await call(driver, "extract_zip_file", {
        zipPath: join(work, "modes.zip"),
        destDir: join(work, "out"),
      }),
      { ok: true },
    );
    // The launcher has this process's umask (it started it): group and others lose what it takes.
    const mask = process.umask();
    assert.notEqual(mask & 0o022, 0, "the test needs a umask that takes write from group or others");
    assert.equal(statSync(join(work, "out", "open.sh")).mode & 0o777, 0o777 & ~mask);
    assert.equal(statSync(join(work, "out", "shared.txt")).mode & 0o777, 0o666 & ~mask);
    rmSync(work, { recursive: true, force: true });
  });

  it("refuses URLs with control characters and mail attachments before the desktop sees them", async () => {
    for (const url of [
      "https://example.org/\nfile:///etc/passwd",
      "https://example.org/\tx",
      "mailto:?attach=/etc/passwd",
      "mailto:a@example.org?subject=x&Attachment=/etc/passwd",
    ]) {
      assert.deepEqual(await call(driver, "opener.open_url", { url }), {
        error: `Not allowed to open url ${url}`,
      });
    }
  });

  it("sends notifications without holding up the window while a slow service answers", async () => {
    const service = spawn(slowNotifications, ["3000"], { stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    service.stdout.on("data", (chunk) => (output += chunk));
    try {
      await waitFor(() => output.includes("ready"), "the notification service");
      // Three notifications, then a call that the main thread answers: it must not wait for them.
      const order = await driver.executeAsyncScript(
        `const done = arguments[0];
         const ipc = window.webkit.messageHandlers.ipc;
         const order = [];
         const notes = [1, 2, 3].map((n) =>
           ipc.postMessage({ cmd: "notification.notify", payload: { options: { title: "n" + n } } })
             .then(() => order.push("notified " + n), (e) => order.push("failed " + n + ": " + e.message)));
         ipc.postMessage({ cmd: "window.title", payload: {} }).then(() => order.push("title"));
         Promise.all(notes).then(() => done(order));`,
      );
      assert.equal(order[0], "title", JSON.stringify(order));
      assert.deepEqual(order.slice(1).sort(), ["notified 1", "notified 2", "notified 3"]);
    } finally {
      service.kill();
    }
  });
});
