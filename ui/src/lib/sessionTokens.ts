import { deleteSecret, getSecret, setSecret } from "@orvik/api/secrets";

// The session's token pair lives in the user's protected secret storage, never in local storage.
// When that storage cannot be reached the pair is kept in memory for this run only.

export interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

export const SESSION_TOKENS_KEY = "orvik-session-tokens";

export interface SecretBackend {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  delete(key: string): Promise<void>;
}

const secretService: SecretBackend = { get: getSecret, set: setSecret, delete: deleteSecret };

export class TokenVault {
  private readonly backend: SecretBackend;
  private inMemory: TokenPair | null = null;
  private backendUsable = true;
  // Writes run one after another so that a quick logout and sign-in cannot land out of order.
  private queue: Promise<unknown> = Promise.resolve();

  constructor(backend: SecretBackend = secretService) {
    this.backend = backend;
  }

  load(): Promise<TokenPair | null> {
    return this.enqueue(async () => {
      if (this.backendUsable) {
        try {
          return parsePair(await this.backend.get(SESSION_TOKENS_KEY));
        } catch (error) {
          this.fallBackToMemory(error);
        }
      }
      return this.inMemory;
    });
  }

  save(pair: TokenPair): Promise<void> {
    return this.enqueue(async () => {
      this.inMemory = pair;
      if (!this.backendUsable) return;
      try {
        await this.backend.set(SESSION_TOKENS_KEY, JSON.stringify(pair));
      } catch (error) {
        this.fallBackToMemory(error);
      }
    });
  }

  clear(): Promise<void> {
    return this.enqueue(async () => {
      this.inMemory = null;
      if (!this.backendUsable) return;
      try {
        await this.backend.delete(SESSION_TOKENS_KEY);
      } catch (error) {
        this.fallBackToMemory(error);
      }
    });
  }

  private fallBackToMemory(error: unknown) {
    this.backendUsable = false;
    console.warn("Protected storage is unavailable; the session is kept in memory for this run only:", error);
  }

  private enqueue<T>(step: () => Promise<T>): Promise<T> {
    const result = this.queue.then(step);
    this.queue = result.catch(() => undefined);
    return result;
  }
}

function parsePair(text: string | null): TokenPair | null {
  if (!text) return null;
  try {
    const pair = JSON.parse(text);
    if (typeof pair?.accessToken === "string" && typeof pair?.refreshToken === "string") return pair;
  } catch {
    // A damaged entry counts as no session.
  }
  return null;
}
