// The one client through which the page talks to the API server: it adds the bearer token, renews an
// expired access token once for every request waiting on it, and repeats a rejected request once.

const LOCAL_API_SERVER = "http://127.0.0.1:3000";

/** Removes every trailing "/" so that a request address is the base followed by a path starting with "/". */
export function normalizeBaseUrl(raw: string): string {
  return raw.replace(/\/+$/, "");
}

export const apiBaseUrl = normalizeBaseUrl(import.meta.env.VITE_API_BASE_URL || LOCAL_API_SERVER);

/** What the client needs from the session owner when a refresh renews the tokens or fails. */
export interface SessionHooks {
  tokensRenewed(accessToken: string, refreshToken: string): void;
  /** Ends the session for good after a failed refresh (the page reloads signed out). */
  sessionExpired(): Promise<void> | void;
}

const noSessionHooks: SessionHooks = { tokensRenewed: () => {}, sessionExpired: () => {} };

export class ApiClient {
  private accessToken: string | null = null;
  private refreshToken: string | null = null;
  private refreshPromise: Promise<boolean> | null = null;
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

  /** Renews the token pair; concurrent callers share the one refresh in flight. */
  tryRefresh(): Promise<boolean> {
    if (!this.refreshPromise) {
      this.refreshPromise = this.renewTokens().finally(() => {
        this.refreshPromise = null;
      });
    }
    return this.refreshPromise;
  }

  private async renewTokens(): Promise<boolean> {
    const renewed = await this.fetchNewTokens();
    if (!renewed) {
      await this.expireSession();
      return false;
    }
    this.accessToken = renewed.accessToken;
    this.refreshToken = renewed.refreshToken;
    this.hooks.tokensRenewed(renewed.accessToken, renewed.refreshToken);
    return true;
  }

  private async fetchNewTokens(): Promise<{ accessToken: string; refreshToken: string } | null> {
    try {
      const response = await fetch(`${this.baseUrl}/api/auth/refresh`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ refreshToken: this.refreshToken }),
      });
      if (!response.ok) return null;
      const data = await response.json();
      // A pair that is not two texts would be sent on as "Bearer undefined": treat it as a failed reading.
      if (typeof data?.accessToken !== "string" || typeof data?.refreshToken !== "string") return null;
      return { accessToken: data.accessToken, refreshToken: data.refreshToken };
    } catch {
      return null;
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
