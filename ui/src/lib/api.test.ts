// @vitest-environment node
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { gate, startApiServer, type TestApiServer } from "../test/apiServer";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import {
  AnswerTooLargeError,
  ApiClient,
  ANSWER_SIZE_LIMIT,
  normalizeBaseUrl,
  RefreshFailedError,
  ServerUnreachableError,
  type SessionHooks,
} from "./api";

let server: TestApiServer;
let hooks: { tokensRenewed: ReturnType<typeof vi.fn>; sessionExpired: ReturnType<typeof vi.fn> };
let client: ApiClient;

beforeEach(async () => {
  server = await startApiServer();
  hooks = { tokensRenewed: vi.fn(), sessionExpired: vi.fn() };
  client = new ApiClient(server.baseUrl, hooks as SessionHooks);
});
afterEach(() => server.close());

const authOf = (i: number) => server.requests[i].headers.authorization;
const refreshes = () => server.requests.filter((r) => r.path === "/api/auth/refresh");

/** Protected paths accept only "fresh"; the refresh endpoint answers `refreshAnswer`. */
function tokenServer(
  refreshAnswer: () => { status: number; body?: unknown } | Promise<{ status: number; body?: unknown }>,
) {
  server.route = (request) => {
    if (request.path === "/api/auth/refresh") return refreshAnswer();
    return request.headers.authorization === "Bearer fresh"
      ? { status: 200, body: { ok: true } }
      : { status: 401 };
  };
}

describe("base address", () => {
  test.each([
    ["https://api.example.test", "https://api.example.test"],
    ["https://api.example.test/", "https://api.example.test"],
    ["https://api.example.test///", "https://api.example.test"],
  ])("%s becomes %s", (raw, normalized) => expect(normalizeBaseUrl(raw)).toBe(normalized));

  test("a base built with trailing slashes sends a single slash before api", async () => {
    const slashed = new ApiClient(normalizeBaseUrl(`${server.baseUrl}//`));
    server.route = () => ({ status: 200 });
    await slashed.get("/api/projects");
    expect(server.requests[0].path).toBe("/api/projects");
  });
});

describe("headers", () => {
  beforeEach(() => (server.route = () => ({ status: 200 })));

  test("no Authorization without a token; a GET still carries the JSON content type", async () => {
    await client.get("/api/projects");
    expect(authOf(0)).toBeUndefined();
    expect(server.requests[0].headers["content-type"]).toBe("application/json");
    expect(server.requests[0].method).toBe("GET");
  });

  test("every request carries the bearer token while one is set, beside the caller's own headers", async () => {
    client.setToken("abc");
    await client.get("/api/projects?pageSize=1");
    await client.request("/api/x", { method: "DELETE", headers: { "X-Extra": "1" } });
    expect(authOf(0)).toBe("Bearer abc");
    expect(authOf(1)).toBe("Bearer abc");
    expect(server.requests[1].headers["x-extra"]).toBe("1");
    client.setToken(null);
    await client.get("/api/projects");
    expect(authOf(2)).toBeUndefined();
  });

  test("post and put send JSON bodies; without a body nothing is sent", async () => {
    await client.post("/api/auth/login", { email: "a@b.c", password: "pw" });
    await client.put("/api/auth/password", { currentPassword: "x", newPassword: "y" });
    await client.post("/api/empty");
    expect(server.requests.map((r) => [r.method, r.body])).toEqual([
      ["POST", '{"email":"a@b.c","password":"pw"}'],
      ["PUT", '{"currentPassword":"x","newPassword":"y"}'],
      ["POST", ""],
    ]);
  });

  test("a FormData body keeps its own multipart content type", async () => {
    const form = new FormData();
    form.append("field", "value");
    await client.request("/api/upload", { method: "POST", body: form });
    expect(server.requests[0].headers["content-type"]).toMatch(/^multipart\/form-data; boundary=/);
  });
});

describe("refresh and retry", () => {
  test("three 401s at once share one refresh and are each repeated once with the new token", async () => {
    client.setToken("stale");
    client.setRefreshToken("r1");
    const refreshGate = gate();
    tokenServer(async () => {
      await refreshGate.promise;
      return { status: 200, body: { accessToken: "fresh", refreshToken: "r2" } };
    });
    const burst = Promise.all(["/api/a", "/api/b", "/api/c"].map((path) => client.get(path)));
    await vi.waitFor(() =>
      expect(server.requests.filter((r) => r.headers.authorization === "Bearer stale")).toHaveLength(3),
    );
    refreshGate.open();
    const answers = await burst;

    expect(answers.map((a) => a.status)).toEqual([200, 200, 200]);
    expect(refreshes()).toHaveLength(1);
    expect(refreshes()[0].body).toBe('{"refreshToken":"r1"}');
    expect(refreshes()[0].headers.authorization).toBeUndefined();
    expect(server.requests.filter((r) => r.headers.authorization === "Bearer fresh")).toHaveLength(3);
    expect(hooks.tokensRenewed).toHaveBeenCalledOnce();
    expect(hooks.tokensRenewed).toHaveBeenCalledWith("fresh", "r2");
  });

  test("a 401 on the repeated request is final and starts no second refresh", async () => {
    client.setRefreshToken("r1");
    server.route = (request) =>
      request.path === "/api/auth/refresh"
        ? { status: 200, body: { accessToken: "still-bad", refreshToken: "r2" } }
        : { status: 401 };
    const answer = await client.get("/api/projects");
    expect(answer.status).toBe(401);
    expect(refreshes()).toHaveLength(1);
    expect(server.requests).toHaveLength(3);
  });

  test.each([
    ["a path under /api/auth/", "/api/auth/password", "r1"],
    ["no refresh token", "/api/projects", null],
  ])("a 401 with %s is handed back without a refresh", async (_case, path, refreshToken) => {
    client.setRefreshToken(refreshToken);
    server.route = () => ({ status: 401, body: { message: "Current password is incorrect" } });
    const answer = await client.put(path, { currentPassword: "x", newPassword: "y" });
    expect(answer.status).toBe(401);
    expect(await answer.json()).toEqual({ message: "Current password is incorrect" });
    expect(server.requests).toHaveLength(1);
    expect(hooks.sessionExpired).not.toHaveBeenCalled();
  });

  test("a 401 with retry turned off is answered as it is", async () => {
    client.setRefreshToken("r1");
    server.route = () => ({ status: 401 });
    expect((await client.request("/api/projects", {}, false)).status).toBe(401);
    expect(refreshes()).toHaveLength(0);
  });

  test.each([400, 401, 403])(
    "a refresh refused with %i ends the session and hands back the first 401s",
    async (status) => {
      client.setToken("stale");
      client.setRefreshToken("r1");
      tokenServer(() => ({ status, body: { message: "Invalid refresh token" } }));
      const answers = await Promise.all([client.get("/api/a"), client.get("/api/b")]);
      expect(answers.map((a) => a.status)).toEqual([401, 401]);
      expect(refreshes()).toHaveLength(1);
      expect(hooks.sessionExpired).toHaveBeenCalledOnce();
      expect(hooks.tokensRenewed).not.toHaveBeenCalled();
    },
  );

  test.each([
    ["a 503 answer", () => ({ status: 503 }), /HTTP 503/],
    ["a 500 answer", () => ({ status: 500, body: { message: "bad" } }), /HTTP 500/],
    ["an answer that is not JSON", () => ({ status: 200, body: "<html>" }), /JSON/],
    [
      "an answer without the token pair",
      () => ({ status: 200, body: { accessToken: "x" } }),
      /no token pair/,
    ],
  ])(
    "a refresh failing with %s fails the waiting requests and keeps the session",
    async (_case, answer, cause) => {
      client.setToken("stale");
      client.setRefreshToken("r1");
      tokenServer(answer);
      const waiting = [client.get("/api/a"), client.get("/api/b")];
      for (const request of waiting) {
        await expect(request).rejects.toThrow(RefreshFailedError);
        await expect(request).rejects.toThrow(cause);
      }
      expect(refreshes()).toHaveLength(1);
      expect(hooks.sessionExpired).not.toHaveBeenCalled();
    },
  );

  test("a refresh whose connection drops keeps the session, and the next 401 tries the same token again", async () => {
    client.setToken("stale");
    client.setRefreshToken("r1");
    let refreshCount = 0;
    tokenServer(() => {
      refreshCount += 1;
      if (refreshCount === 1) {
        server.requests.at(-1)!.destroy();
        return { status: 200 };
      }
      return { status: 200, body: { accessToken: "fresh", refreshToken: "r2" } };
    });
    await expect(client.get("/api/a")).rejects.toThrow(RefreshFailedError);
    expect(hooks.sessionExpired).not.toHaveBeenCalled();
    expect((await client.get("/api/b")).status).toBe(200);
    expect(refreshes().map((r) => r.body)).toEqual(['{"refreshToken":"r1"}', '{"refreshToken":"r1"}']);
  });

  test("an unreachable server fails the refresh without ending the session", async () => {
    const dead = await startApiServer();
    await dead.close();
    const unreachable = new ApiClient(dead.baseUrl, hooks as SessionHooks);
    unreachable.setRefreshToken("r1");
    await expect(unreachable.tryRefresh()).rejects.toThrow(RefreshFailedError);
    expect(hooks.sessionExpired).not.toHaveBeenCalled();
    await expect(unreachable.get("/api/projects")).rejects.toThrow();
  });
});

test("requests wait until the held-back start-up work settles", async () => {
  server.route = () => ({ status: 200 });
  const restore = gate();
  client.holdRequestsUntil(restore.promise.then(() => client.setToken("restored")));
  const pending = client.get("/api/projects");
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(server.requests).toHaveLength(0);
  restore.open();
  await pending;
  expect(authOf(0)).toBe("Bearer restored");
});

describe("time limit and answer size", () => {
  /** A server that sends the head and the first part of a body, then nothing more. */
  async function stallingMidBody() {
    const sockets = new Set<import("node:net").Socket>();
    const stalling = createServer((_, res) => {
      res.writeHead(200, { "Content-Type": "application/json", "Content-Length": "100" });
      res.write('{"projects": [');
    });
    stalling.on("connection", (socket) => sockets.add(socket));
    await new Promise<void>((resolve) => stalling.listen(0, "127.0.0.1", resolve));
    const { port } = stalling.address() as AddressInfo;
    const close = () => {
      sockets.forEach((socket) => socket.destroy());
      return new Promise<void>((resolve) => stalling.close(() => resolve()));
    };
    return { baseUrl: `http://127.0.0.1:${port}`, close };
  }

  test("a server that never answers, or stalls mid-body, is given up on as unreachable", async () => {
    const never = gate();
    server.route = () => never.promise.then(() => ({ status: 200 }));
    const quick = new ApiClient(server.baseUrl, hooks as SessionHooks, 200);
    await expect(quick.get("/api/projects")).rejects.toThrow(ServerUnreachableError);
    never.open();

    const stalling = await stallingMidBody();
    try {
      const started = Date.now();
      const failure = new ApiClient(stalling.baseUrl, hooks as SessionHooks, 200).get("/api/projects");
      await expect(failure).rejects.toThrow("Cannot reach the server");
      expect(Date.now() - started).toBeLessThan(5_000);
    } finally {
      await stalling.close();
    }
  });

  test("a closed port and a dropped connection say the server cannot be reached", async () => {
    const dead = await startApiServer();
    await dead.close();
    await expect(new ApiClient(dead.baseUrl).get("/api/projects")).rejects.toThrow(ServerUnreachableError);
    server.route = (request) => {
      request.destroy();
      return { status: 200 };
    };
    await expect(client.get("/api/projects")).rejects.toThrow("Cannot reach the server");
  });

  test("an answer within the limit keeps its status, headers and body, an empty 204 included", async () => {
    server.route = (request) =>
      request.path === "/empty" ? { status: 204 } : { status: 418, body: { message: "teapot" } };
    const answer = await client.get("/api/x");
    expect(answer.status).toBe(418);
    expect(answer.headers.get("content-type")).toBe("application/json");
    expect(await answer.json()).toEqual({ message: "teapot" });
    expect((await client.get("/empty")).status).toBe(204);
  });

  test("an answer above the size limit is refused, not held", async () => {
    server.route = () => ({ status: 200, body: "x".repeat(ANSWER_SIZE_LIMIT + 1) });
    await expect(client.get("/api/projects")).rejects.toThrow(AnswerTooLargeError);
  });
});
