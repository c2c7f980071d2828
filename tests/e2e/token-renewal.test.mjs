// Installs that outlive their access token, in the real window against the local API server: a
// download whose token expires between two files goes on after one refresh, an install after the
// token expired while the page sat idle starts with a renewed token, and a refused refresh ends
// the session and the download at once. Run by scripts/test.d/30-journey beside the journey
// (ORVIK_BINARY, ORVIK_DEV_API, ORVIK_API_PORT, a throwaway HOME and desktop session).
import { existsSync, mkdtempSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { By } from "selenium-webdriver";
import { DevApi } from "./support/dev-api.mjs";
import { waitFor } from "./support/driver.mjs";
import { LauncherWindow } from "./support/page.mjs";
import { launcherUnderTest, localServerUnderTest } from "./support/environment.mjs";

const binary = launcherUnderTest();
const { program: devApiProgram, port: apiPort } = localServerUnderTest();

const SLUG = "glyph-pack";
const NAME = "Glyph Pack";
const VERSION = "1.0.0";
const files = (path) => `/api/dl/${SLUG}/versions/${VERSION}/download/${path}`;
const FIRST_FILE = files("fonts/glyphs-regular.bin"); // 160 KiB
const SECOND_FILE = files("fonts/glyphs-bold.bin");
const REFRESH = "/api/auth/refresh";
// The page's refresh POST (its CORS preflight is an OPTIONS of the same path).
const isRefresh = (request) => request.method === "POST" && request.path === REFRESH;

/** Installs the project from its page into the default folder. */
async function install(window) {
  const dialog = await window.openInstallDialog(NAME);
  await dialog.findElement(By.xpath(".//button[normalize-space()='Install']")).click();
}

/** The request log in arrival order, with each request's bearer token. */
async function requestLog(api) {
  const { requests } = await api.json("/__test/requests");
  return requests.map((r) => {
    const name = Object.keys(r.headers).find((h) => h.toLowerCase() === "authorization");
    return { method: r.method, path: r.path, auth: name ? r.headers[name] : undefined };
  });
}

/**
 * The local API server started with `devApiArgs` and the launcher on a data folder of its own, so
 * that each case starts signed out with nothing installed; signed in on the Glyph Pack's page.
 * What it started goes into `opened` at once, so that the case's end stops it whatever fails.
 */
async function openOnProject(opened, devApiArgs = []) {
  opened.api = await DevApi.start(devApiProgram, apiPort, devApiArgs);
  const data = mkdtempSync(join(process.env.HOME, "token-renewal-"));
  opened.versionFolder = join(data, "Orvik", "projects", SLUG, VERSION);
  // WebKitWebDriver, started by `open`, hands its environment on to the launcher.
  process.env.XDG_DATA_HOME = data;
  opened.window = new LauncherWindow({ binary, folder: data });
  await opened.window.open();
  await opened.window.signIn();
  await opened.window.openProject(NAME);
  return opened;
}

describe("installs that outlive their access token", () => {
  const dataHome = process.env.XDG_DATA_HOME;
  let opened = {};
  afterEach(async () => {
    await opened.window?.close();
    await opened.api?.stop();
    opened = {};
    process.env.XDG_DATA_HOME = dataHome;
  });

  it("goes on after the token expires between two files, with one refresh", async () => {
    // Tokens live 4 s; the first file takes about 8 s.
    await openOnProject(opened, ["--token-lifetime", "4"]);
    const { api, window } = opened;
    await api.inject({ path: FIRST_FILE, chunkSize: 16384, chunkDelayMs: 800 });
    await api.clearRequests();
    await install(window);
    const record = await waitFor(() => window.installedRecord(SLUG), "the installed record", 60_000);
    assert.equal(record.version, VERSION);

    const log = await requestLog(api);
    const first = log.findIndex((r) => r.path === FIRST_FILE);
    assert.ok(first >= 0, "the first file was asked for");
    const after = log.slice(first);
    // The second file, refused with the aged token, is asked again once with the renewed one; every
    // later request carries that one.
    const seconds = after.filter((r) => r.path === SECOND_FILE);
    assert.equal(seconds.length, 2, JSON.stringify(after));
    assert.equal(seconds[0].auth, log[first].auth);
    assert.notEqual(seconds[1].auth, seconds[0].auth);
    assert.equal(after.filter((r) => isRefresh(r)).length, 1, JSON.stringify(after));
    const refreshAt = after.findIndex((r) => isRefresh(r));
    assert.ok(refreshAt < after.indexOf(seconds[1]));
    for (const request of after.slice(after.indexOf(seconds[1])))
      if (request.path.startsWith("/api/dl/")) assert.equal(request.auth, seconds[1].auth, request.path);
  });

  it("starts an install after the token expired while the page sat idle with a renewed token", async () => {
    await openOnProject(opened);
    const { api, window } = opened;
    await api.json("/__test/expire-tokens", { method: "POST" });
    await api.clearRequests();
    await install(window);
    await waitFor(() => window.installedRecord(SLUG), "the installed record", 60_000);

    const log = await requestLog(api);
    assert.equal(log.filter((r) => isRefresh(r)).length, 1, JSON.stringify(log));
    const downloads = log.filter((r) => r.path.startsWith("/api/dl/"));
    const renewed = log.filter((r) => r.path.startsWith("/api/projects")).at(-1).auth;
    assert.ok(downloads.length >= 4);
    // The back end never met the expired token: its first request already carried the renewed one.
    for (const request of downloads) assert.equal(request.auth, renewed, request.path);
  });

  it("ends the session and the download at once when the refresh is refused", async () => {
    await openOnProject(opened);
    const { api, window } = opened;
    // An OAuth 2.0 service answers a spent refresh token with 400.
    await api.inject({
      path: REFRESH,
      status: 400,
      body: '{"error":"invalid_grant"}',
    });
    // The token expires while the first file, accepted, is still arriving.
    await api.inject({ path: FIRST_FILE, chunkSize: 16384, chunkDelayMs: 300 });
    await api.clearRequests();
    await install(window);
    await api.waitForRequest(FIRST_FILE);
    await api.json("/__test/expire-tokens", { method: "POST" });

    // The page reloads signed out; the download fails with its 401 text as soon as the page that
    // was asked has gone, well before the 60 s that a silent page would take, and removes the folder
    // it made.
    await window.visible(By.css("input[type=email]"), 30_000);
    await waitFor(() => !existsSync(opened.versionFolder), "the version folder to go", 30_000);
    const log = await requestLog(api);
    assert.equal(log.filter((r) => isRefresh(r)).length, 1, JSON.stringify(log));
    assert.equal(log.filter((r) => r.path === SECOND_FILE).length, 1, JSON.stringify(log));
  });
});
