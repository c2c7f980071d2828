// The one client through which the page talks to the API server: it adds the bearer token, renews an
// expired access token once for every request waiting on it, and repeats a rejected request once.

// The build's default API base (ORVIK_API_BASE_URL): a page served by the development server, which
// is given no VITE_API_BASE_URL, talks to the same local API server as the built page.
const LOCAL_API_SERVER = "http://127.0.0.1:8787";

/** Removes every trailing "/" so that a request address is the base followed by a path starting with "/". */
export function normalizeBaseUrl(raw: string): string {
  return raw.replace(/\/+$/, "");
}

export const apiBaseUrl = normalizeBaseUrl(import.meta.env.VITE_API_BASE_URL || LOCAL_API_SERVER);

/** What the client needs from the session owner when a refresh renews the tokens or is refused. */
export interface SessionHooks {
  tokensRenewed(accessToken: string, refreshToken: string): void;
  /** Ends the session for good after the server refused a refresh (the page reloads signed out). */
  sessionExpired(): Promise<void> | void;
}

/** What a request that met no answer within its time limit, or no server at all, says. */
export const SERVER_UNREACHABLE = "Cannot reach the server";

/** Every request gives up after this long, as the back end's own connect limit does. */
export const REQUEST_TIME_LIMIT_MS = 30_000;

/** An answer body above this size is refused rather than held in memory. */
export const ANSWER_SIZE_LIMIT = 32 * 1024 * 1024;

/** The request could not be sent, or no whole answer came within the time limit. */
export class ServerUnreachableError extends Error {
  constructor(cause?: unknown) {
    super(SERVER_UNREACHABLE, { cause });
    this.name = "ServerUnreachableError";
  }
}

/** The server answered more than the page will hold. */
export class AnswerTooLargeError extends Error {
  constructor() {
    super("The server's answer is too large");
    this.name = "AnswerTooLargeError";
  }
}

/** A refresh that met no answer or a failing server: the waiting requests fail, the session stays. */
export class RefreshFailedError extends Error {
  constructor(cause: string) {
    super(`The session could not be renewed: ${cause}`);
    this.name = "RefreshFailedError";
  }
}

type RefreshOutcome =
  | { kind: "renewed"; accessToken: string; refreshToken: string }
  | { kind: "refused" }
  | { kind: "failed"; cause: string };

// Only these answers mean the server no longer accepts the refresh token (OAuth 2.0 services answer a
// spent one with 400 "invalid_grant"); network failures and 5xx keep the session for a later try.
const REFUSED_STATUSES = new Set([400, 401, 403]);

/** The request that confirms an access token before a back-end command is handed it. */
const TOKEN_PROBE_PATH = "/api/projects?pageSize=1";

const noSessionHooks: SessionHooks = { tokensRenewed: () => {}, sessionExpired: () => {} };

export class ApiClient {
  private accessToken: string | null = null;
  private refreshToken: string | null = null;
  private refreshPromise: Promise<boolean> | null = null;
  // Counts the sessions: a refresh token set from outside (sign-in, restore, logout) starts a new one,
  // and a refresh begun in an earlier session changes nothing when it settles.
  private session = 0;
  private refreshSession = -1;
  private ready: Promise<unknown> = Promise.resolve();
  private readonly baseUrl: string;
  private hooks: SessionHooks;
  private timeLimitMs: number;

  constructor(
    baseUrl: string,
    hooks: SessionHooks = noSessionHooks,
    timeLimitMs: number = REQUEST_TIME_LIMIT_MS,
  ) {
    this.baseUrl = baseUrl;
    this.hooks = hooks;
    this.timeLimitMs = timeLimitMs;
  }

  setSessionHooks(hooks: SessionHooks) {
    this.hooks = hooks;
  }

  /** Makes every request wait until `pending` settles, so restored tokens are in place before the first one. */
  holdRequestsUntil(pending: Promise<unknown>) {
    this.ready = pending.catch(() => undefined);
  }

  setToken(token: string | null) {
    this.accessToken = token;
  }

  setRefreshToken(token: string | null) {
    this.refreshToken = token;
    this.session += 1;
  }

  async request(path: string, options: RequestInit = {}, retry = true): Promise<Response> {
    await this.ready;
    const headers = new Headers(options.headers);
    if (this.accessToken) headers.set("Authorization", `Bearer ${this.accessToken}`);
    if (!(options.body instanceof FormData)) headers.set("Content-Type", "application/json");

    const response = await this.send(this.baseUrl + path, { ...options, headers });
    if (response.status !== 401 || !retry || !this.refreshToken || path.startsWith("/api/auth/"))
      return response;
    if (!(await this.tryRefresh())) return response;
    return this.request(path, options, false);
  }

  get(path: string): Promise<Response> {
    return this.request(path);
  }

  post(path: string, body?: unknown): Promise<Response> {
    return this.request(path, withJsonBody("POST", body));
  }

  put(path: string, body?: unknown): Promise<Response> {
    return this.request(path, withJsonBody("PUT", body));
  }

  /**
   * Renews the token pair; concurrent callers share the one refresh in flight. Answers false when the
   * server refused it (the session then ends); rejects with a RefreshFailedError when the server could
   * not be reached or failed, which keeps the session for a later try.
   */
  tryRefresh(): Promise<boolean> {
    if (!this.refreshPromise || this.refreshSession !== this.session) {
      const refresh = this.renewTokens(this.session).finally(() => {
        if (this.refreshPromise === refresh) this.refreshPromise = null;
      });
      this.refreshPromise = refresh;
      this.refreshSession = this.session;
    }
    return this.refreshPromise;
  }

  /**
   * The access token for a back-end command about to start, once a request has confirmed it: the
   * probe renews an expired one on the way. A probe that cannot be sent leaves the token as it is.
   */
  async confirmedAccessToken(): Promise<string | null> {
    try {
      await this.get(TOKEN_PROBE_PATH);
    } catch {
      // The command meets the failure itself.
    }
    return this.accessToken;
  }

  /**
   * A renewed access token for a running back-end command whose token the server refused; shares the
   * refresh in flight with every waiting request. Rejects when there is none to give.
   */
  async renewAccessToken(): Promise<string> {
    await this.ready;
    if (!this.refreshToken) throw new Error("Not signed in");
    if (!(await this.tryRefresh()) || !this.accessToken) throw new Error("The session could not be renewed");
    return this.accessToken;
  }

  private async renewTokens(session: number): Promise<boolean> {
    const outcome = await this.fetchNewTokens();
    // Signed out (or in anew) meanwhile: the renewed pair belongs to no session, and a refusal ends none.
    if (session !== this.session) return false;
    if (outcome.kind === "failed") throw new RefreshFailedError(outcome.cause);
    if (outcome.kind === "refused") {
      await this.expireSession();
      return false;
    }
    this.accessToken = outcome.accessToken;
    this.refreshToken = outcome.refreshToken;
    this.hooks.tokensRenewed(outcome.accessToken, outcome.refreshToken);
    return true;
  }

  private async fetchNewTokens(): Promise<RefreshOutcome> {
    let response: Response;
    try {
      response = await this.send(`${this.baseUrl}/api/auth/refresh`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ refreshToken: this.refreshToken }),
      });
    } catch (error) {
      return { kind: "failed", cause: error instanceof Error ? error.message : String(error) };
    }
    if (REFUSED_STATUSES.has(response.status)) return { kind: "refused" };
    if (!response.ok) return { kind: "failed", cause: `HTTP ${response.status}` };
    try {
      const data = await response.json();
      // A pair that is not two texts would be sent on as "Bearer undefined": treat it as a failed reading.
      if (typeof data?.accessToken !== "string" || typeof data?.refreshToken !== "string")
        return { kind: "failed", cause: "the answer holds no token pair" };
      return { kind: "renewed", accessToken: data.accessToken, refreshToken: data.refreshToken };
    } catch (error) {
      return { kind: "failed", cause: error instanceof Error ? error.message : String(error) };
    }
  }

  /**
   * One exchange with the server within the time limit: the answer is read whole before it is
   * handed on, so a server that stalls in the middle of the body is given up on too.
   */
  private async send(url: string, init: RequestInit): Promise<Response> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), this.timeLimitMs);
    const callerSignal = init.signal;
    const passOnAbort = () => abort.abort(callerSignal?.reason);
    callerSignal?.addEventListener("abort", passOnAbort, { once: true });
    try {
      const response = await fetch(url, { ...init, signal: abort.signal });
      const body = await readBounded(response);
      return new Response(NULL_BODY_STATUSES.has(response.status) ? null : body, {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      });
    } catch (error) {
      if (callerSignal?.aborted || error instanceof AnswerTooLargeError) throw error;
      throw new ServerUnreachableError(error);
    } finally {
      clearTimeout(timer);
      callerSignal?.removeEventListener("abort", passOnAbort);
    }
  }

  private async expireSession() {
    try {
      await this.hooks.sessionExpired();
    } catch (error) {
      console.error("Failed to end the expired session:", error);
    }
  }
}

const NULL_BODY_STATUSES = new Set([204, 205, 304]);

/** The whole body, refused once it passes the size limit. */
async function readBounded(response: Response): Promise<Uint8Array<ArrayBuffer>> {
  const declared = Number(response.headers.get("Content-Length"));
  if (declared > ANSWER_SIZE_LIMIT) {
    await response.body?.cancel();
    throw new AnswerTooLargeError();
  }
  const reader = response.body?.getReader();
  if (!reader) return new Uint8Array(0);
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > ANSWER_SIZE_LIMIT) {
      await reader.cancel();
      throw new AnswerTooLargeError();
    }
    chunks.push(value);
  }
  const body = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    body.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return body;
}

function withJsonBody(method: string, body: unknown): RequestInit {
  return body === undefined ? { method } : { method, body: JSON.stringify(body) };
}

// Builds for window automation let a test shorten the time limit (the key is read once, at page
// load), so that a stalled server is tested in seconds; other builds always wait the full limit.
const TEST_TIME_LIMIT_KEY = "orvik-test-request-time-limit";

function requestTimeLimit(): number {
  if (import.meta.env.VITE_AUTOMATION !== "ON") return REQUEST_TIME_LIMIT_MS;
  const chosen = Number(globalThis.localStorage?.getItem(TEST_TIME_LIMIT_KEY));
  return chosen > 0 ? chosen : REQUEST_TIME_LIMIT_MS;
}

export const apiClient = new ApiClient(apiBaseUrl, noSessionHooks, requestTimeLimit());
