// Shared helpers of the window suites: a free port, condition waits, WebKitWebDriver and its
// sessions on the launcher, and calls into the back end from the page.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { Builder } from "selenium-webdriver";

export const generous = 20_000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

export async function waitFor(condition, what, limit = generous) {
  const end = Date.now() + limit;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export async function startDriver() {
  const port = await freePort();
  const driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  const url = `http://127.0.0.1:${port}`;
  await waitFor(async () => {
    try {
      return (await fetch(`${url}/status`)).ok;
    } catch {
      return false;
    }
  }, "WebKitWebDriver");
  return { driverProcess, url };
}

export async function openSession(serverUrl, launcher) {
  return new Builder()
    .usingServer(serverUrl)
    .withCapabilities({
      browserName: "Orvik",
      "webkitgtk:browserOptions": { binary: launcher, args: [] },
    })
    .build();
}

// Calls the back end from the page, as the page API does.
export async function call(driver, cmd, payload = {}) {
  return driver.executeAsyncScript(
    `const [cmd, payload, done] = arguments;
     window.webkit.messageHandlers.ipc.postMessage({ cmd, payload }).then(
       (value) => done({ ok: value === undefined ? null : value }),
       (error) => done({ error: String(error && error.message !== undefined ? error.message : error) }));`,
    cmd,
    payload,
  );
}
