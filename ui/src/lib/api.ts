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

  constructor(baseUrl: string, hooks: SessionHooks = noSessionHooks) {
    this.baseUrl = baseUrl;
    this.hooks = hooks;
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

    const response = await fetch(this.baseUrl + path, { ...options, headers });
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
      response = await fetch(`${this.baseUrl}/api/auth/refresh`, {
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

  private async expireSession() {
    try {
      await this.hooks.sessionExpired();
    } catch (error) {
      console.error("Failed to end the expired session:", error);
    }
  }
}

function withJsonBody(method: string, body: unknown): RequestInit {
  return body === undefined ? { method } : { method, body: JSON.stringify(body) };
}

export const apiClient = new ApiClient(apiBaseUrl);
