import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { gate, startApiServer, type Answer, type SeenRequest, type TestApiServer } from "../test/apiServer";
import { installFakeSecrets, type FakeSecrets } from "../test/fakeSecrets";

vi.mock("../lib/reloadPage", () => ({ reloadPage: vi.fn() }));

const TOKENS_KEY = "orvik-session-tokens";
const demoUser = { id: 7, username: "demo", email: "demo@orvik.test", role: "developer" };

let server: TestApiServer;
let secrets: FakeSecrets;

/** Loads the page's modules afresh, as a page load does, after the test has laid out the saved state. */
async function loadPage() {
  vi.resetModules();
  const auth = await import("./useAuthStore");
  const { apiClient } = await import("../lib/api");
  const { reloadPage } = await import("../lib/reloadPage");
  return { ...auth, apiClient, reloadPage: vi.mocked(reloadPage) };
}

function saveRecord(key: string, state: unknown, version = 0) {
  localStorage.setItem(key, JSON.stringify({ state, version }));
}

beforeEach(async () => {
  vi.clearAllMocks();
  server = await startApiServer();
  vi.stubEnv("VITE_API_BASE_URL", `${server.baseUrl}/`);
  localStorage.clear();
  secrets = installFakeSecrets();
});
afterEach(async () => {
  vi.unstubAllEnvs();
  secrets.uninstall();
  await server.close();
});

describe("login and register", () => {
  test("a sign-in saves user and flag in the common form; the tokens go to protected storage only", async () => {
    server.route = () => ({ status: 200, body: { accessToken: "a1", refreshToken: "r1", user: demoUser } });
    const { useAuthStore } = await loadPage();
    await useAuthStore.getState().login("demo@orvik.test", "pw");

    expect(server.requests[0]).toMatchObject({ method: "POST", path: "/api/auth/login" });
    expect(JSON.parse(server.requests[0].body)).toEqual({ email: "demo@orvik.test", password: "pw" });
    expect(useAuthStore.getState()).toMatchObject({
      user: demoUser,
      accessToken: "a1",
      isAuthenticated: true,
    });
    expect(JSON.parse(localStorage.getItem("orvik-auth")!)).toEqual({
      state: { user: demoUser, isAuthenticated: true },
      version: 0,
    });
    await vi.waitFor(() =>
      expect(secrets.store.get(TOKENS_KEY)).toBe('{"accessToken":"a1","refreshToken":"r1"}'),
    );
    expect(JSON.stringify({ ...localStorage })).not.toMatch(/a1|r1/);
  });

  test("register posts the four fields and signs in", async () => {
    server.route = () => ({ status: 201, body: { accessToken: "a1", refreshToken: "r1", user: demoUser } });
    const { useAuthStore, apiClient } = await loadPage();
    await useAuthStore.getState().register("demo", "demo@orvik.test", "pw", "123456");
    expect(JSON.parse(server.requests[0].body)).toEqual({
      username: "demo",
      email: "demo@orvik.test",
      password: "pw",
      verificationCode: "123456",
    });
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
    await apiClient.get("/api/projects");
    expect(server.requests[1].headers.authorization).toBe("Bearer a1");
  });

  test.each([
    ["login", "a message", { message: "Invalid email or password" }, "Invalid email or password"],
    ["login", "no message", {}, "Login failed"],
    ["login", "an empty message", { message: "" }, "Login failed"],
    ["register", "no message", { error: "x" }, "Registration failed"],
    ["register", "a message", { message: "Invalid verification code" }, "Invalid verification code"],
  ])("%s with %s in the error answer fails with the right text", async (action, _case, body, expected) => {
    server.route = () => ({ status: 400, body });
    const { useAuthStore } = await loadPage();
    const { login, register } = useAuthStore.getState();
    const attempt = action === "login" ? login("a@b.c", "pw") : register("u", "a@b.c", "pw", "123456");
    await expect(attempt).rejects.toThrow(new Error(expected as string));
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
  });

  test("an error answer that is not JSON fails with the reading error", async () => {
    server.route = () => ({ status: 502, body: "<html>Bad gateway</html>" });
    const { useAuthStore } = await loadPage();
    await expect(useAuthStore.getState().login("a@b.c", "pw")).rejects.toThrow(SyntaxError);
  });
});

describe("logout", () => {
  test("clears the session and the protected tokens, keeps the installs record, sends nothing", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    saveRecord("orvik-downloads", { installed: { demo: {} } });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"a1","refreshToken":"r1"}');
    const { useAuthStore, apiClient } = await loadPage();
    await apiClient.get("/api/projects");
    useAuthStore.getState().logout();

    expect(useAuthStore.getState()).toMatchObject({ user: null, accessToken: null, isAuthenticated: false });
    expect(JSON.parse(localStorage.getItem("orvik-auth")!).state).toEqual({
      user: null,
      isAuthenticated: false,
    });
    expect(localStorage.getItem("orvik-downloads")).not.toBeNull();
    await vi.waitFor(() => expect(secrets.store.has(TOKENS_KEY)).toBe(false));
    await apiClient.get("/api/projects");
    expect(server.requests.map((r) => r.headers.authorization)).toEqual(["Bearer a1", undefined]);
  });
});

describe("restoring the session", () => {
  test("the saved record and the protected tokens are back before the first request", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"a1","refreshToken":"r1"}');
    server.route = () => ({ status: 200 });
    const { useAuthStore, apiClient } = await loadPage();
    expect(useAuthStore.getState()).toMatchObject({ user: demoUser, isAuthenticated: true });
    await apiClient.get("/api/projects?pageSize=1");
    expect(server.requests[0].headers.authorization).toBe("Bearer a1");
    expect(useAuthStore.getState().refreshToken).toBe("r1");
  });

  test("a command's token waits for the saved session's tokens instead of answering none", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"a1","refreshToken":"r1"}');
    const read = gate();
    const ipc = window.webkit!.messageHandlers!.ipc!;
    const answer = ipc.postMessage.bind(ipc);
    ipc.postMessage = async (message) => {
      if (message.cmd === "secrets.get") await read.promise;
      return answer(message);
    };
    const { useAuthStore, accessTokenForCommands } = await loadPage();
    // Signed in on the screen, with the tokens still on their way.
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, accessToken: null });
    const token = accessTokenForCommands();
    read.open();
    expect(await token).toBe("a1");
  });

  test("a record with another version is not used", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true }, 1);
    const quiet = vi.spyOn(console, "error").mockImplementation(() => {});
    const { useAuthStore } = await loadPage();
    expect(useAuthStore.getState()).toMatchObject({ user: null, isAuthenticated: false });
    quiet.mockRestore();
  });

  test.each([
    [
      "a user whose shown fields are of the wrong type",
      { user: { id: 1, username: { length: 150_000_000 }, role: 3, email: "e@x.y" }, isAuthenticated: true },
      { user: { id: 1, email: "e@x.y" }, isAuthenticated: true },
    ],
    [
      "a flag that is a text",
      { user: demoUser, isAuthenticated: "yes" },
      { user: null, isAuthenticated: false },
    ],
    [
      "a user that is a text",
      { user: "demo", isAuthenticated: true },
      { user: null, isAuthenticated: false },
    ],
    ["a state that is a list", [demoUser], { user: null, isAuthenticated: false }],
  ])("a saved record with %s is mended or dropped at restore", async (_, saved, restored) => {
    saveRecord("orvik-auth", saved);
    const { useAuthStore } = await loadPage();
    expect(useAuthStore.getState()).toMatchObject(restored);
  });

  test("a sign-in answer without a token pair fails and signs nobody in; a user of the wrong shape is read", async () => {
    server.route = () => ({
      status: 200,
      body: { accessToken: { a: 1 }, refreshToken: "r1", user: demoUser },
    });
    const { useAuthStore } = await loadPage();
    await expect(useAuthStore.getState().login("a@b.c", "pw")).rejects.toThrow(
      "The server's answer could not be read",
    );
    expect(useAuthStore.getState().isAuthenticated).toBe(false);

    server.route = () => ({
      status: 200,
      body: { accessToken: "a1", refreshToken: "r1", user: { id: 2, username: [] } },
    });
    await useAuthStore.getState().login("a@b.c", "pw");
    expect(useAuthStore.getState().user).toEqual({ id: 2 });
    expect(JSON.parse(localStorage.getItem("orvik-auth")!).state.user).toEqual({ id: 2 });
  });

  test("a signed-out page drops a token pair left behind", async () => {
    secrets.store.set(TOKENS_KEY, '{"accessToken":"a1","refreshToken":"r1"}');
    server.route = () => ({ status: 200 });
    const { apiClient } = await loadPage();
    await apiClient.get("/api/projects");
    expect(server.requests[0].headers.authorization).toBeUndefined();
    expect(secrets.store.has(TOKENS_KEY)).toBe(false);
  });

  test("without protected storage the tokens stay in memory, said once on the console, never in local storage", async () => {
    secrets.uninstall();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    server.route = (request) =>
      request.path === "/api/auth/login"
        ? { status: 200, body: { accessToken: "a1", refreshToken: "r1", user: demoUser } }
        : { status: 200 };
    const { useAuthStore, apiClient } = await loadPage();
    await useAuthStore.getState().login("demo@orvik.test", "pw");
    useAuthStore.getState().logout();
    await useAuthStore.getState().login("demo@orvik.test", "pw");
    await apiClient.get("/api/projects");

    expect(server.requests.at(-1)!.headers.authorization).toBe("Bearer a1");
    await vi.waitFor(() => expect(warn).toHaveBeenCalledOnce());
    expect(JSON.stringify({ ...localStorage })).not.toMatch(/a1|r1/);
    warn.mockRestore();
  });
});

describe("token refresh through the store", () => {
  test("a renewed pair reaches the store, which hands it to the download commands", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"old","refreshToken":"r1"}');
    server.route = (request) => {
      if (request.path === "/api/auth/refresh")
        return { status: 200, body: { accessToken: "new", refreshToken: "r2" } };
      return request.headers.authorization === "Bearer new" ? { status: 200 } : { status: 401 };
    };
    const { useAuthStore, apiClient } = await loadPage();
    expect((await apiClient.get("/api/projects")).status).toBe(200);
    expect(useAuthStore.getState()).toMatchObject({ accessToken: "new", refreshToken: "r2" });
    await vi.waitFor(() =>
      expect(secrets.store.get(TOKENS_KEY)).toBe('{"accessToken":"new","refreshToken":"r2"}'),
    );
  });

  /** A signed-in page with installs whose refresh endpoint answers `refresh`; every other path 401. */
  async function pageMeetingRefresh(refresh: (request: SeenRequest) => Answer) {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    saveRecord("orvik-downloads", { installedProjects: { demo: { slug: "demo" } }, installDir: "/games" });
    saveRecord("orvik-theme", { accent: "violet" });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"old","refreshToken":"r1"}');
    const page = await loadPage();
    server.route = (request) => (request.path === "/api/auth/refresh" ? refresh(request) : { status: 401 });
    return page;
  }

  test.each([
    ["a 503 answer", () => ({ status: 503 })],
    [
      "a dropped connection",
      (request: SeenRequest) => {
        request.destroy();
        return { status: 200 };
      },
    ],
  ])("a refresh meeting %s fails the request and keeps the session and installs", async (_case, refresh) => {
    const { useAuthStore, apiClient, reloadPage } = await pageMeetingRefresh(refresh);
    await expect(apiClient.get("/api/projects")).rejects.toThrow(/could not be renewed/);
    expect(useAuthStore.getState()).toMatchObject({ isAuthenticated: true, refreshToken: "r1" });
    expect(JSON.parse(localStorage.getItem("orvik-auth")!).state.isAuthenticated).toBe(true);
    expect(localStorage.getItem("orvik-downloads")).not.toBeNull();
    expect(secrets.store.has(TOKENS_KEY)).toBe(true);
    expect(reloadPage).not.toHaveBeenCalled();
  });

  test("a refresh refused with 401 ends the session, keeps the installs, and reloads once the tokens are gone", async () => {
    const { apiClient, reloadPage } = await pageMeetingRefresh(() => ({
      status: 401,
      body: { message: "Invalid refresh token" },
    }));
    // The protected delete answers only when the test lets it: the reload must wait for it.
    const slowDelete = gate();
    const postMessage = window.webkit!.messageHandlers!.ipc!.postMessage;
    window.webkit!.messageHandlers!.ipc!.postMessage = async (message) => {
      if (message.cmd === "secrets.delete") await slowDelete.promise;
      return postMessage(message);
    };

    const answer = apiClient.get("/api/projects");
    await vi.waitFor(() => expect(localStorage.getItem("orvik-auth")).toBeNull());
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(reloadPage).not.toHaveBeenCalled();
    slowDelete.open();
    expect((await answer).status).toBe(401);

    expect(secrets.store.has(TOKENS_KEY)).toBe(false);
    expect(reloadPage).toHaveBeenCalledOnce();
    expect(JSON.parse(localStorage.getItem("orvik-downloads")!).state.installedProjects).toHaveProperty(
      "demo",
    );
    expect(localStorage.getItem("orvik-theme")).not.toBeNull();
  });
});

describe("session check", () => {
  test.each([
    [403, true],
    [500, true],
    [401, false],
  ])("an answer %i leaves the user signed in: %s", async (status, stays) => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"a1","refreshToken":"r1"}');
    server.route = (request) =>
      request.path === "/api/auth/refresh"
        ? { status: 200, body: { accessToken: "a2", refreshToken: "r2" } }
        : { status };
    const { useAuthStore, checkSession } = await loadPage();
    await checkSession();
    expect(server.requests[0].path).toBe("/api/projects?pageSize=1");
    expect(server.requests[0].headers.authorization).toBe("Bearer a1");
    expect(useAuthStore.getState().isAuthenticated).toBe(stays);
    if (status === 401) expect(server.requests.map((r) => r.path)).toContain("/api/auth/refresh");
  });

  test("a failed probe request is ignored", async () => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    const { useAuthStore, checkSession } = await loadPage();
    await server.close();
    await checkSession();
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
  });
});

describe("the end of a session", () => {
  test.each([400, 403])("a refresh refused with %i ends the session like a 401", async (status) => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"old","refreshToken":"r1"}');
    const { apiClient, reloadPage } = await loadPage();
    server.route = (request) =>
      request.path === "/api/auth/refresh" ? { status, body: { error: "invalid_grant" } } : { status: 401 };
    expect((await apiClient.get("/api/projects")).status).toBe(401);
    expect(localStorage.getItem("orvik-auth")).toBeNull();
    expect(secrets.store.has(TOKENS_KEY)).toBe(false);
    expect(reloadPage).toHaveBeenCalledOnce();
  });

  test.each([
    ["renews the pair", { status: 200, body: { accessToken: "new", refreshToken: "r2" } }],
    ["is refused", { status: 401, body: { message: "Invalid refresh token" } }],
  ])("a logout wins over a refresh that settles after it and %s", async (_case, refreshAnswer) => {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"old","refreshToken":"r1"}');
    const refreshHeld = gate();
    server.route = async (request) => {
      if (request.path !== "/api/auth/refresh")
        return request.headers.authorization === "Bearer new" ? { status: 200 } : { status: 401 };
      await refreshHeld.promise;
      return refreshAnswer;
    };
    const { useAuthStore, apiClient, reloadPage } = await loadPage();
    const waiting = apiClient.get("/api/projects");
    await vi.waitFor(() => expect(server.requests.map((r) => r.path)).toContain("/api/auth/refresh"));

    useAuthStore.getState().logout();
    refreshHeld.open();
    expect((await waiting).status).toBe(401);
    expect(useAuthStore.getState()).toMatchObject({
      accessToken: null,
      refreshToken: null,
      isAuthenticated: false,
    });
    await vi.waitFor(() => expect(secrets.store.has(TOKENS_KEY)).toBe(false));
    // Settled stores and storage: nothing of the renewed pair comes back later either.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(secrets.store.has(TOKENS_KEY)).toBe(false);
    expect(reloadPage).not.toHaveBeenCalled();
    await apiClient.get("/api/projects");
    expect(server.requests.at(-1)!.headers.authorization).toBeUndefined();
  });
});

describe("tokens for the back end's commands", () => {
  interface BackEnd {
    answers: { id: string; value?: unknown; error?: string }[];
    downloads: Record<string, unknown>[];
    /** Puts the back end's question `id` to the page, as its event. */
    ask(id: string): void;
  }

  /** Answers the commands and operations of a download beside the fake protected storage. */
  function fakeBackEnd(): BackEnd {
    const ipc = window.webkit!.messageHandlers!.ipc!;
    const secretsAnswer = ipc.postMessage.bind(ipc);
    const backEnd: BackEnd = {
      answers: [],
      downloads: [],
      ask: (id) => window.__ORVIK_EVENT__?.("renew-access-token", { id }),
    };
    ipc.postMessage = async (message) => {
      const payload = message.payload as Record<string, unknown>;
      switch (message.cmd) {
        case "event.listen":
        case "event.unlisten":
        case "window.set_progress_bar":
        case "notification.notify":
          return null;
        case "ask.answer":
          backEnd.answers.push(payload as BackEnd["answers"][number]);
          return null;
        case "download_project":
          backEnd.downloads.push(payload);
          return "/games/demo/1.0";
        case "find_exe_in_dir":
          return null;
        default:
          return secretsAnswer(message);
      }
    };
    return backEnd;
  }

  /** A signed-in page whose protected paths accept only "Bearer new"; the refresh answers `refresh`. */
  async function signedInPage(refresh: () => Answer | Promise<Answer>) {
    saveRecord("orvik-auth", { user: demoUser, isAuthenticated: true });
    secrets.store.set(TOKENS_KEY, '{"accessToken":"old","refreshToken":"r1"}');
    const page = await loadPage();
    const backEnd = fakeBackEnd();
    server.route = (request) => {
      if (request.path === "/api/auth/refresh") return refresh();
      return request.headers.authorization === "Bearer new" ? { status: 200 } : { status: 401 };
    };
    const { useInstallsStore } = await import("./useInstallsStore");
    return { ...page, backEnd, useInstallsStore };
  }

  const refreshes = () => server.requests.filter((r) => r.path === "/api/auth/refresh");

  test("an install after the token expired hands the back end the renewed token, after one refresh", async () => {
    const { useInstallsStore, backEnd } = await signedInPage(() => ({
      status: 200,
      body: { accessToken: "new", refreshToken: "r2" },
    }));
    await useInstallsStore.getState().startDownload("demo", "1.0", "old");
    expect(backEnd.downloads.map((d) => d.token)).toEqual(["new"]);
    expect(refreshes()).toHaveLength(1);
  });

  test("the back end's questions share the one refresh and get the renewed token as their answer", async () => {
    const refreshHeld = gate();
    const { useInstallsStore, useAuthStore, backEnd } = await signedInPage(async () => {
      await refreshHeld.promise;
      return { status: 200, body: { accessToken: "new", refreshToken: "r2" } };
    });
    // The install's own confirmation of its token is renewing it when two questions come.
    const install = useInstallsStore.getState().startDownload("demo", "1.0", "old");
    await vi.waitFor(() => expect(refreshes()).toHaveLength(1));
    backEnd.ask("q1");
    backEnd.ask("q2");
    refreshHeld.open();
    await install;
    await vi.waitFor(() => expect(backEnd.answers).toHaveLength(2));
    expect(backEnd.answers).toEqual([
      { id: "q1", value: "new" },
      { id: "q2", value: "new" },
    ]);
    expect(refreshes()).toHaveLength(1);
    expect(useAuthStore.getState().accessToken).toBe("new");
  });

  test.each([
    ["is refused", () => ({ status: 401, body: { message: "Invalid refresh token" } })],
    ["fails on the server", () => ({ status: 503 })],
  ])("a refresh that %s answers the question with no token", async (_case, refresh) => {
    const { useInstallsStore, backEnd } = await signedInPage(() => ({
      status: 200,
      body: { accessToken: "new", refreshToken: "r2" },
    }));
    await useInstallsStore.getState().startDownload("demo", "1.0", "old");
    server.route = (request) => (request.path === "/api/auth/refresh" ? refresh() : { status: 401 });
    backEnd.ask("q1");
    await vi.waitFor(() => expect(backEnd.answers).toHaveLength(1));
    expect(backEnd.answers[0].id).toBe("q1");
    expect(backEnd.answers[0].value).toBeUndefined();
    expect(backEnd.answers[0].error).toEqual(expect.any(String));
  });
});
