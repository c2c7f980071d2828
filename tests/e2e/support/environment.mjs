// What the scripts in scripts/test.d hand a window suite through its environment, checked once
// here so that a suite started by hand says what it misses.
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

/** The built launcher (ORVIK_BINARY). */
export function launcherUnderTest() {
  const binary = process.env.ORVIK_BINARY;
  assert.ok(binary && existsSync(binary), "ORVIK_BINARY must name the built launcher");
  return binary;
}

/** The local API server's program (ORVIK_DEV_API) and the port the launcher's build talks to (ORVIK_API_PORT). */
export function localServerUnderTest() {
  const program = process.env.ORVIK_DEV_API;
  const port = Number(process.env.ORVIK_API_PORT);
  assert.ok(program && existsSync(program), "ORVIK_DEV_API must name the built orvik-dev-api");
  assert.ok(port > 0, "ORVIK_API_PORT must be the port that the launcher's build talks to");
  return { program, port };
}

/** The folder for screenshots and other output (ORVIK_E2E_OUT, else a new temporary one). */
export function outputFolder() {
  const folder = process.env.ORVIK_E2E_OUT ?? mkdtempSync(join(tmpdir(), "orvik-e2e-"));
  mkdirSync(folder, { recursive: true });
  return folder;
}

/** The default install folder of the throwaway home the scripts set up. */
export function defaultInstallRoot() {
  return join(process.env.XDG_DATA_HOME, "Orvik", "projects");
}
