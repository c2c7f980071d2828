import { app } from "@orvik/api";
import { useEffect, useState, type ReactNode } from "react";
import { apiClient } from "../lib/api";
import { formatBytes } from "../lib/format";
import { useDirectorySize } from "../lib/useDirectorySize";
import { checkLauncherUpdate, installLauncherUpdate } from "../lib/launcherUpdate";
import { useAuthStore } from "../stores/useAuthStore";
import { useInstallsStore, type InstalledProject } from "../stores/useInstallsStore";
import { AccentPalette, useThemeStore } from "../stores/useThemeStore";

type PasswordMessage = { kind: "success" | "error"; text: string } | null;
type UpdateCheckState = "idle" | "checking" | "available" | "up-to-date" | "dev-mode";

export function projectsInstalledText(count: number): string {
  return `${count} project${count === 1 ? "" : "s"} installed`;
}

export function totalLaunchesText(records: readonly InstalledProject[]): string {
  const sum = records.reduce((total, record) => total + (record.launchCount ?? 0), 0);
  return `${sum} total launch${sum === 1 ? "" : "es"}`;
}

/** The form's own checks; answers the error to show, or null when the change may be sent. */
export function passwordProblem(newPassword: string, confirmation: string): string | null {
  if (newPassword !== confirmation) return "New passwords do not match";
  if (newPassword.length < 8) return "New password must be at least 8 characters";
  return null;
}

function capitalized(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function Panel({
  title,
  className = "",
  children,
}: {
  title: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <section aria-label={title} className="rounded-2xl bg-orvik-surface p-6">
      <h2 className="mb-4 text-lg text-white">{title}</h2>
      <div className={className}>{children}</div>
    </section>
  );
}

function ProfilePanel() {
  const user = useAuthStore((s) => s.user);
  return (
    <Panel title="Profile" className="flex flex-col items-start gap-3">
      <p className="max-w-full truncate text-lg text-white">
        <bdi>{user?.username || "Unknown"}</bdi>
      </p>
      <p className="max-w-full truncate text-sm text-orvik-text-muted">
        <bdi>{user?.email || "Unknown"}</bdi>
      </p>
      <bdi className="max-w-full truncate rounded-full bg-orvik-accent/15 px-3 py-1 text-xs text-orvik-accent">
        {capitalized(user?.role || "user")}
      </bdi>
    </Panel>
  );
}

function ThemePanel() {
  const accentTheme = useThemeStore((s) => s.accentTheme);
  const setAccentTheme = useThemeStore((s) => s.setAccentTheme);
  return (
    <Panel title="Theme" className="flex gap-3">
      {AccentPalette.map((entry) => (
        <button
          key={entry.name}
          type="button"
          title={entry.name}
          aria-label={entry.name}
          aria-pressed={entry.name === accentTheme}
          onClick={() => setAccentTheme(entry.name)}
          style={{ backgroundColor: entry.accent }}
          className={`h-8 w-8 rounded-full transition-transform ${
            entry.name === accentTheme
              ? "ring-2 ring-white ring-offset-2 ring-offset-orvik-bg"
              : "hover:scale-110"
          }`}
        />
      ))}
    </Panel>
  );
}

async function sendPasswordChange(currentPassword: string, newPassword: string): Promise<PasswordMessage> {
  try {
    const response = await apiClient.put("/api/auth/password", { currentPassword, newPassword });
    if (response.ok) return { kind: "success", text: "Password updated successfully" };
    const data = await response.json();
    const message =
      typeof data?.message === "string" && data.message ? data.message : "Failed to update password";
    return { kind: "error", text: message };
  } catch {
    return { kind: "error", text: "Network error" };
  }
}

const FIELD =
  "rounded-xl bg-orvik-surface-2 px-4 py-3 text-sm text-white placeholder:text-orvik-text-muted focus:ring-2 focus:ring-orvik-accent/40 focus:outline-none";

function PasswordPanel() {
  const [currentPassword, setCurrentPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [confirmation, setConfirmation] = useState("");
  const [message, setMessage] = useState<PasswordMessage>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    setMessage(null);
    const problem = passwordProblem(newPassword, confirmation);
    if (problem) {
      setMessage({ kind: "error", text: problem });
      return;
    }
    setBusy(true);
    const result = await sendPasswordChange(currentPassword, newPassword);
    setMessage(result);
    if (result?.kind === "success") {
      setCurrentPassword("");
      setNewPassword("");
      setConfirmation("");
    }
    setBusy(false);
  };

  return (
    <Panel title="Change Password" className="flex max-w-md flex-col items-start gap-3">
      <input
        type="password"
        placeholder="Current password"
        value={currentPassword}
        onChange={(e) => setCurrentPassword(e.target.value)}
        className={`${FIELD} w-full`}
      />
      <input
        type="password"
        placeholder="New password"
        value={newPassword}
        onChange={(e) => setNewPassword(e.target.value)}
        className={`${FIELD} w-full`}
      />
      <input
        type="password"
        placeholder="Confirm new password"
        value={confirmation}
        onChange={(e) => setConfirmation(e.target.value)}
        className={`${FIELD} w-full`}
      />
      <button
        type="button"
        disabled={busy}
        onClick={() => void submit()}
        className="rounded-xl bg-orvik-accent px-6 py-3 text-sm text-white transition-colors hover:bg-orvik-accent-light disabled:opacity-50"
      >
        {busy ? "Updating..." : "Update Password"}
      </button>
      {message && (
        <p
          role={message.kind === "error" ? "alert" : "status"}
          className={`text-sm ${message.kind === "success" ? "text-green-400" : "text-red-400"}`}
        >
          {message.text}
        </p>
      )}
    </Panel>
  );
}

function StoragePanel() {
  const installDir = useInstallsStore((s) => s.installDir);
  const records = Object.values(useInstallsStore((s) => s.installedProjects));
  const size = useDirectorySize(installDir);
  return (
    <Panel title="Storage" className="flex flex-col gap-2 text-sm">
      <p className="break-all text-orvik-text-muted">{installDir || "Not set"}</p>
      <p>{projectsInstalledText(records.length)}</p>
      {size !== null && size > 0 && <p>Total size: {formatBytes(size)}</p>}
      <p>{totalLaunchesText(records)}</p>
    </Panel>
  );
}

function UpdatesPanel({ version }: { version: string }) {
  const [state, setState] = useState<UpdateCheckState>("idle");
  const [offeredVersion, setOfferedVersion] = useState("");

  const check = async () => {
    setState("checking");
    try {
      const offer = await checkLauncherUpdate();
      setOfferedVersion(offer.updateVersion);
      setState(offer.updateAvailable ? "available" : "up-to-date");
    } catch (error) {
      console.error("Update check error:", error);
      setState("dev-mode");
    }
  };

  const install = async () => {
    try {
      await installLauncherUpdate();
    } catch {
      setState("dev-mode");
    }
  };

  const buttonSize = "rounded-xl px-4 py-2";
  return (
    <Panel title="Updates" className="flex flex-col gap-3 text-sm">
      <p className="text-orvik-text-muted">Current version: v{version}</p>
      <div className="flex gap-3">
        <button
          type="button"
          disabled={state === "checking"}
          onClick={() => void check()}
          className={`${buttonSize} bg-orvik-accent/15 text-orvik-accent-light disabled:opacity-50`}
        >
          {state === "checking" ? "Checking..." : "Check for Updates"}
        </button>
        {state === "available" && (
          <button
            type="button"
            onClick={() => void install()}
            className={`${buttonSize} bg-orvik-accent text-white hover:bg-orvik-accent-light`}
          >
            Download &amp; Install
          </button>
        )}
      </div>
      {state === "up-to-date" && <p className="text-emerald-400">You're up to date</p>}
      {state === "available" && <p className="text-orange-400">Update available: v{offeredVersion}</p>}
      {state === "dev-mode" && <p className="text-orvik-text-muted">Update check unavailable in dev mode</p>}
    </Panel>
  );
}

function useProgramVersion() {
  const [version, setVersion] = useState("0.0.1");
  useEffect(() => {
    let current = true;
    app.getVersion().then(
      (answer) => current && setVersion(answer),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, []);
  return version;
}

export function SettingsPage() {
  const version = useProgramVersion();
  const logout = useAuthStore((s) => s.logout);
  return (
    <div className="animate-fade-in">
      <h1 className="mb-6 text-xl text-white">Settings</h1>
      <div className="flex flex-col gap-4">
        <ProfilePanel />
        <ThemePanel />
        <PasswordPanel />
        <StoragePanel />
        <Panel title="About" className="flex flex-col gap-1 text-sm">
          <p className="text-white">Orvik v{version}</p>
          <p className="text-orvik-text-muted">Made by Halvent</p>
        </Panel>
        <UpdatesPanel version={version} />
        <Panel title="Account">
          <button
            type="button"
            onClick={logout}
            className="rounded-xl bg-red-500/10 px-6 py-3 text-red-400 transition-colors hover:bg-red-500/20"
          >
            Logout
          </button>
        </Panel>
      </div>
    </div>
  );
}
