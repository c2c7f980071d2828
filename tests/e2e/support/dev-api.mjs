// The local API server as the journey talks to it: the orvik-dev-api program with its sample
// catalogue and test hooks, plain HTTP helpers with the demo account's token, fault injection
// and the request log.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { waitFor } from "./driver.mjs";
import { sha256, zipMemberDigests } from "./files.mjs";

export const DEMO = { email: "demo@orvik.test", password: "orvik-demo" };

export class DevApi {
  constructor(child, baseUrl) {
    this.child = child;
    this.baseUrl = baseUrl;
    this.token = null;
  }

  /** Starts the program on the given port and waits for the base URL it prints first. */
  static async start(program, port, extraArgs = []) {
    const child = spawn(program, ["--port", String(port), "--test-hooks", ...extraArgs], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    const lines = createInterface({ input: child.stdout });
    const firstLine = new Promise((resolve, reject) => {
      lines.once("line", resolve);
      child.once("exit", (code) => reject(new Error(`orvik-dev-api exited with ${code} before serving`)));
    });
    const baseUrl = (await firstLine).trim();
    lines.on("line", () => undefined);
    return new DevApi(child, baseUrl);
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const ended = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.kill("SIGTERM");
    await ended;
  }

  async fetch(path, init = {}) {
    return fetch(`${this.baseUrl}${path}`, init);
  }

  async json(path, init = {}) {
    const response = await this.fetch(path, init);
    if (!response.ok) throw new Error(`${init.method ?? "GET"} ${path}: ${response.status}`);
    return response.status === 204 ? null : response.json();
  }

  /** A token of the demo account's own, for the test's reads of the file endpoints. */
  async signIn() {
    const answer = await this.json("/api/auth/login", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(DEMO),
    });
    this.token = answer.accessToken;
    return answer;
  }

  authorised(path) {
    return this.json(path, { headers: { Authorization: `Bearer ${this.token}` } });
  }

  async bytes(path) {
    const response = await this.fetch(path, { headers: { Authorization: `Bearer ${this.token}` } });
    if (!response.ok) throw new Error(`GET ${path}: ${response.status}`);
    return Buffer.from(await response.arrayBuffer());
  }

  manifest(slug, version) {
    return this.authorised(`/api/dl/${slug}/versions/${version}/manifest`);
  }

  /** The version folder with each file's digest, as the manifest and its archives promise it. */
  async expectedDigests(slug, version) {
    const manifest = await this.manifest(slug, version);
    const expected = {};
    const scratch = mkdtempSync(join(tmpdir(), "orvik-e2e-zip-"));
    try {
      for (const file of manifest.files) {
        const atTop = !file.path.includes("/");
        if (atTop && file.path.toLowerCase().endsWith(".zip")) {
          const bytes = await this.bytes(`/api/dl/${slug}/versions/${version}/download/${file.path}`);
          assert.equal(sha256(bytes), file.sha256, `${file.path} as served`);
          const archive = join(scratch, file.path);
          writeFileSync(archive, bytes);
          Object.assign(expected, zipMemberDigests(archive));
        } else {
          expected[file.path] = file.sha256;
        }
      }
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
    return expected;
  }

  project(slug) {
    return this.authorised(`/api/projects/${slug}`);
  }

  inject(fault) {
    return this.json("/__test/faults", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(fault),
    });
  }

  clearFaults() {
    return this.json("/__test/faults", { method: "DELETE" });
  }

  /** The GET requests logged since the last clear, as their paths. */
  async requestedPaths() {
    const log = await this.json("/__test/requests");
    const entries = Array.isArray(log) ? log : (log.requests ?? []);
    return entries.filter((r) => r.method === "GET").map((r) => r.path);
  }

  clearRequests() {
    return this.json("/__test/requests", { method: "DELETE" });
  }

  /** Waits until the server has been asked for `path`. */
  waitForRequest(path, limit) {
    return waitFor(async () => (await this.requestedPaths()).includes(path), `a request for ${path}`, limit);
  }
}
