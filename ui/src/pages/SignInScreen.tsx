import { useEffect, useRef, useState, type FormEvent } from "react";
import { GemLogo } from "../components/GemLogo";
import { apiClient, ServerUnreachableError } from "../lib/api";
import { errorMessage } from "../lib/decode";
import { useAuthStore } from "../stores/useAuthStore";

type Mode = "login" | "register";

const CODE_WAIT_SECONDS = 60;

/** The verification code as typed: digits only, at most six. */
export function cleanCode(typed: string): string {
  return typed.replace(/\D/g, "").slice(0, 6);
}

const fieldClass =
  "w-full rounded-xl bg-orvik-surface-2 px-4 py-3 text-sm text-white placeholder:text-orvik-text-muted outline-none transition-all duration-200 focus:ring-2 focus:ring-orvik-accent/30";

export function SignInScreen() {
  const login = useAuthStore((s) => s.login);
  const register = useAuthStore((s) => s.register);

  const [mode, setMode] = useState<Mode>("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [username, setUsername] = useState("");
  const [confirmPassword, setConfirmPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [error, setError] = useState("");
  const [loading, setLoading] = useState(false);
  // Set when the last sign-in met no server: the error line then offers to send it again.
  const [canRetry, setCanRetry] = useState(false);
  const form = useRef<HTMLFormElement>(null);
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null);

  const stopTicker = () => {
    if (ticker.current) clearInterval(ticker.current);
    ticker.current = null;
  };
  useEffect(() => stopTicker, []);

  const startCountdown = () => {
    stopTicker();
    setCountdown(CODE_WAIT_SECONDS);
    ticker.current = setInterval(() => {
      setCountdown((seconds) => {
        if (seconds <= 1) stopTicker();
        return Math.max(seconds - 1, 0);
      });
    }, 1000);
  };

  const switchByTab = (next: Mode) => {
    setMode(next);
    setError("");
    setCanRetry(false);
  };

  const switchByLink = () => {
    setMode(mode === "login" ? "register" : "login");
    setError("");
    setCanRetry(false);
    setCodeSent(false);
    setCode("");
  };

  const sendCode = async () => {
    if (!email) {
      setError("Please enter your email first");
      setCanRetry(false);
      return;
    }
    setError("");
    setCanRetry(false);
    setCountdown(CODE_WAIT_SECONDS);
    try {
      const response = await apiClient.post("/api/auth/send-code", { email });
      if (!response.ok) {
        const data = await response.json();
        setError(errorMessage(data, "Failed to send code"));
        setCountdown(0);
        return;
      }
      setCodeSent(true);
      startCountdown();
    } catch {
      setError("Failed to send verification code");
      setCountdown(0);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError("");
    setCanRetry(false);
    setLoading(true);
    try {
      if (mode === "register") {
        if (password !== confirmPassword) {
          setError("Passwords do not match");
          return;
        }
        if (!code) {
          setError("Please enter the verification code");
          return;
        }
        await register(username, email, password, code);
      } else {
        await login(email, password);
      }
    } catch (failure) {
      const message = failure instanceof Error ? failure.message : undefined;
      setError(message || "Something went wrong");
      setCanRetry(failure instanceof ServerUnreachableError);
    } finally {
      setLoading(false);
    }
  };

  const registering = mode === "register";
  return (
    <div className="flex h-full w-full">
      <section className="relative flex w-1/2 flex-col items-center justify-center overflow-hidden bg-linear-to-br from-[#0D0D14] via-[#1A1035] to-[#2D1B69]">
        <div className="absolute h-32 w-32 rounded-full bg-orvik-accent/20 blur-[64px]" />
        <div className="relative flex flex-col items-center">
          <GemLogo size={64} className="mb-5 drop-shadow-[0_0_20px_rgba(124,58,237,0.4)]" />
          <h1 className="text-3xl text-white">Orvik</h1>
          <p className="mt-2 text-sm text-orvik-text-muted">Your content, your launcher</p>
        </div>
      </section>

      <section className="relative flex w-1/2 items-center justify-center overflow-hidden bg-orvik-surface">
        <div className="absolute top-0 right-0 h-64 w-64 rounded-full bg-orvik-accent/5 blur-[40px]" />
        <div className="relative w-full max-w-sm animate-fade-in-scale px-6">
          <div className="mb-8 flex gap-6" role="tablist">
            <Tab label="Sign in" active={!registering} onSelect={() => switchByTab("login")} />
            <Tab label="Create account" active={registering} onSelect={() => switchByTab("register")} />
          </div>

          <form ref={form} onSubmit={submit} className="flex flex-col gap-3">
            {registering && (
              <input
                type="text"
                placeholder="Username"
                required
                value={username}
                onChange={(e) => setUsername(e.target.value)}
                className={fieldClass}
              />
            )}
            <input
              type="email"
              placeholder="Email"
              autoFocus
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              className={fieldClass}
            />
            <input
              type="password"
              placeholder="Password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              className={fieldClass}
            />
            {registering && (
              <>
                <input
                  type="password"
                  placeholder="Confirm password"
                  required
                  value={confirmPassword}
                  onChange={(e) => setConfirmPassword(e.target.value)}
                  className={fieldClass}
                />
                <div>
                  <div className="flex gap-2">
                    <input
                      type="text"
                      inputMode="numeric"
                      aria-label="Verification code"
                      placeholder={codeSent ? "Enter 6-digit code" : "Send code first"}
                      maxLength={6}
                      value={code}
                      onChange={(e) => setCode(cleanCode(e.target.value))}
                      className={`${fieldClass} min-w-0 flex-1 tracking-widest`}
                    />
                    <button
                      type="button"
                      onClick={sendCode}
                      disabled={countdown > 0}
                      className="rounded-xl bg-orvik-surface-2 px-4 py-3 text-xs whitespace-nowrap text-orvik-accent-light transition-all duration-200 hover:bg-orvik-surface-2/80 active:scale-[0.97] disabled:opacity-40"
                    >
                      {countdown > 0 ? `Resend (${countdown}s)` : "Send code"}
                    </button>
                  </div>
                  {codeSent && <p className="mt-2 text-xs text-emerald-400">Code sent to your email</p>}
                </div>
              </>
            )}
            <button
              type="submit"
              disabled={loading}
              className="mt-1 w-full rounded-xl bg-linear-to-r from-orvik-accent to-orvik-accent-light py-3 text-sm text-white transition-all duration-200 hover:shadow-lg hover:shadow-orvik-accent/25 active:scale-[0.98] disabled:opacity-50"
            >
              {loading ? "Loading..." : registering ? "Create account" : "Sign in"}
            </button>
          </form>

          {error && (
            <p role="alert" className="mt-3 text-sm break-words text-red-400">
              {error}
              {canRetry && !loading && (
                <button
                  type="button"
                  onClick={() => form.current?.requestSubmit()}
                  className="ml-3 text-orvik-accent-light hover:underline"
                >
                  Retry
                </button>
              )}
            </p>
          )}

          <p className="mt-6 text-center text-sm text-orvik-text-muted">
            {registering ? "Already have an account?" : "Don't have an account?"}{" "}
            <button type="button" onClick={switchByLink} className="text-orvik-accent-light">
              {registering ? "Sign in" : "Create one"}
            </button>
          </p>
        </div>
      </section>
    </div>
  );
}

function Tab({ label, active, onSelect }: { label: string; active: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onSelect}
      className={`relative pb-2 text-sm transition-colors duration-200 ${active ? "text-white" : "text-orvik-text-muted"}`}
    >
      {label}
      {active && (
        <span className="absolute right-0 bottom-0 left-0 h-0.5 rounded-full bg-orvik-accent-light" />
      )}
    </button>
  );
}
