import { answerQuestions } from "@orvik/api/ask";
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { apiClient } from "../lib/api";
import { decodeSignIn, decodeUser, errorMessage, isFields, type UserProfile } from "../lib/decode";
import { reloadPage } from "../lib/reloadPage";
import { TokenVault, type TokenPair } from "../lib/sessionTokens";

export type { UserProfile } from "../lib/decode";

interface AuthState {
  user: UserProfile | null;
  accessToken: string | null;
  refreshToken: string | null;
  isAuthenticated: boolean;
  login(email: string, password: string): Promise<void>;
  register(username: string, email: string, password: string, verificationCode: string): Promise<void>;
  logout(): void;
}

export const AUTH_STORAGE_KEY = "orvik-auth";

export const tokenVault = new TokenVault();

export const useAuthStore = create<AuthState>()(
  persist(
    (set) => ({
      user: null,
      accessToken: null,
      refreshToken: null,
      isAuthenticated: false,

      async login(email, password) {
        const response = await apiClient.post("/api/auth/login", { email, password });
        set(await readSignIn(response, "Login failed"));
      },

      async register(username, email, password, verificationCode) {
        const response = await apiClient.post("/api/auth/register", {
          username,
          email,
          password,
          verificationCode,
        });
        set(await readSignIn(response, "Registration failed"));
      },

      logout() {
        apiClient.setToken(null);
        apiClient.setRefreshToken(null);
        set({ user: null, accessToken: null, refreshToken: null, isAuthenticated: false });
      },
    }),
    {
      name: AUTH_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      // The tokens go to protected storage instead (see below).
      partialize: (state) => ({ user: state.user, isAuthenticated: state.isAuthenticated }),
      merge: (persisted, current) => ({ ...current, ...restoreSession(persisted) }),
    },
  ),
);

/** What a sign-in answer without a usable token pair fails with. */
export const UNREADABLE_SIGN_IN = "The server's answer could not be read";

/** Reads a sign-in or registration answer; hands the tokens to the client and answers the new session. */
async function readSignIn(response: Response, fallbackMessage: string) {
  if (!response.ok) throw new Error(errorMessage(await response.json(), fallbackMessage));
  const answer = decodeSignIn(await response.json());
  if (!answer) throw new Error(UNREADABLE_SIGN_IN);
  apiClient.setToken(answer.accessToken);
  apiClient.setRefreshToken(answer.refreshToken);
  return { ...answer, isAuthenticated: true };
}

/**
 * The saved session as the page may use it: a record of another shape is dropped whole, and the
 * user's shown fields are read as a fresh answer would be.
 */
export function restoreSession(persisted: unknown): Partial<Pick<AuthState, "user" | "isAuthenticated">> {
  if (!isFields(persisted) || typeof persisted.isAuthenticated !== "boolean") return {};
  if (persisted.user !== null && !isFields(persisted.user)) return {};
  return { user: decodeUser(persisted.user), isAuthenticated: persisted.isAuthenticated };
}

/** Signs the user out when the session probe's final answer is 401; anything else is ignored. */
export async function checkSession() {
  try {
    const response = await apiClient.get("/api/projects?pageSize=1");
    if (response.status === 401) useAuthStore.getState().logout();
  } catch {
    // The probe never reports failures of its own.
  }
}

/**
 * After the server refused a refresh: forget the saved session and its protected tokens, then reload
 * signed out. The installs record stays, as with logout: the installed files are still on disk.
 */
export async function endExpiredSession() {
  localStorage.removeItem(AUTH_STORAGE_KEY);
  await tokenVault.clear();
  reloadPage();
}

// The protected copy of the token pair follows the store: written when the pair changes, removed when
// the session ends.
let storedPair: TokenPair | null = null;

function syncProtectedTokens({ accessToken, refreshToken }: AuthState) {
  const pair = accessToken && refreshToken ? { accessToken, refreshToken } : null;
  if (pair?.accessToken === storedPair?.accessToken && pair?.refreshToken === storedPair?.refreshToken)
    return;
  storedPair = pair;
  void (pair ? tokenVault.save(pair) : tokenVault.clear());
}

/** Brings the protected tokens back into the store and the client; requests wait for this. */
async function restoreProtectedTokens() {
  if (!useAuthStore.getState().isAuthenticated) {
    // Nothing signed in: a pair left behind belongs to no session.
    await tokenVault.clear();
    return;
  }
  const pair = await tokenVault.load();
  const { isAuthenticated, accessToken } = useAuthStore.getState();
  if (!pair || !isAuthenticated || accessToken) return;
  storedPair = pair;
  apiClient.setToken(pair.accessToken);
  apiClient.setRefreshToken(pair.refreshToken);
  useAuthStore.setState({ accessToken: pair.accessToken, refreshToken: pair.refreshToken });
}

apiClient.setSessionHooks({
  tokensRenewed: (accessToken, refreshToken) => useAuthStore.setState({ accessToken, refreshToken }),
  sessionExpired: endExpiredSession,
});
const tokensRestored = restoreProtectedTokens().catch(() => undefined);
apiClient.holdRequestsUntil(tokensRestored);
useAuthStore.subscribe(syncProtectedTokens);

/** What a download or update started without an access token reports after "… failed: ". */
export const NOT_SIGNED_IN = "Not signed in";

/**
 * The access token to hand to a back-end command. A saved session is signed in before its
 * tokens are back from protected storage: this waits for them rather than answering null.
 */
export async function accessTokenForCommands(): Promise<string | null> {
  await tokensRestored;
  return useAuthStore.getState().accessToken;
}

/** The back end's question for a renewed access token while a download or update runs. */
export const TOKEN_RENEWAL_EVENT = "renew-access-token";

let renewalsAnswered: Promise<unknown> | null = null;

/**
 * Answers the back end's questions for a renewed access token from now on, for the life of the page:
 * with the token of the API client's refresh (the one refresh that every waiting request shares), or
 * with the reason why there is none. The token goes back as the answer, never in an event.
 */
function answerTokenRenewals(): Promise<unknown> {
  renewalsAnswered ??= answerQuestions(TOKEN_RENEWAL_EVENT, () => apiClient.renewAccessToken()).catch(
    (error) => {
      renewalsAnswered = null;
      console.error("Token renewals cannot be answered:", error);
    },
  );
  return renewalsAnswered;
}

/**
 * The token to hand to a download, update or update check about to start: the API client's token once
 * a request confirmed it or renewed it on the way, else `given`. While the command runs, the page
 * answers its questions for a renewed token.
 */
export async function tokenForCommand(given: string): Promise<string> {
  await answerTokenRenewals();
  return (await apiClient.confirmedAccessToken()) ?? given;
}
