import { useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useOverlay } from "../lib/overlay";
import { useAuthStore } from "../stores/useAuthStore";
import { litSidebarEntry, useNavigationStore, type SidebarEntryId } from "../stores/useNavigationStore";
import { GemLogo } from "./GemLogo";
import { CartIcon, CogIcon, DownloadIcon, HouseIcon } from "./icons";
import { SidebarTooltip } from "./SidebarTooltip";

const entries: { id: SidebarEntryId; label: string; Icon: typeof HouseIcon }[] = [
  { id: "library", label: "Library", Icon: HouseIcon },
  { id: "store", label: "Store", Icon: CartIcon },
  { id: "downloads", label: "Downloads", Icon: DownloadIcon },
  { id: "settings", label: "Settings", Icon: CogIcon },
];

/** The avatar's letter: the user name's first character in upper case, else "?". */
export function avatarLetter(username: unknown): string {
  if (typeof username !== "string") return "?";
  // Only the first character is read, however long the name is.
  for (const first of username) return first.toUpperCase();
  return "?";
}

export function Sidebar() {
  const currentPage = useNavigationStore((s) => s.currentPage);
  const navigate = useNavigationStore((s) => s.navigate);
  const [tooltip, setTooltip] = useState<{ label: string; x: number; y: number } | null>(null);
  const lit = litSidebarEntry(currentPage);

  return (
    <aside className="flex h-full w-[72px] shrink-0 flex-col items-center bg-orvik-surface">
      <button
        type="button"
        aria-label="Orvik"
        onClick={() => navigate("library")}
        className="my-4 transition-transform duration-200 hover:scale-110"
      >
        <GemLogo size={36} />
      </button>
      <div className="h-px w-8 bg-white/5" />
      <nav className="mt-4 flex flex-col gap-3">
        {entries.map(({ id, label, Icon }) => (
          <button
            key={id}
            type="button"
            aria-label={label}
            aria-current={lit === id ? "page" : undefined}
            onClick={() => navigate(id)}
            onMouseEnter={(e) => setTooltip({ label, x: e.clientX, y: e.clientY })}
            onMouseLeave={() => setTooltip(null)}
            className={`relative flex h-10 w-10 items-center justify-center rounded-xl transition-colors duration-200 ${
              lit === id
                ? "bg-orvik-accent/20 text-orvik-accent-light"
                : "text-orvik-text-muted hover:bg-orvik-surface-2"
            }`}
          >
            {lit === id && (
              <span className="absolute top-1/2 -left-4 h-6 w-[3px] -translate-y-1/2 rounded-r-full bg-orvik-accent-light" />
            )}
            <Icon size={20} />
          </button>
        ))}
      </nav>
      {tooltip && <SidebarTooltip {...tooltip} />}
      <ProfileMenu />
    </aside>
  );
}

function ProfileMenu() {
  const user = useAuthStore((s) => s.user);
  const [open, setOpen] = useState(false);

  return (
    <div className="mt-auto mb-4">
      <button
        type="button"
        aria-label="Profile"
        aria-haspopup="true"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="flex h-9 w-9 items-center justify-center rounded-full bg-orvik-surface-3 text-xs text-white"
      >
        {avatarLetter(user?.username)}
      </button>
      {open && createPortal(<ProfilePopup onClose={() => setOpen(false)} />, document.body)}
    </div>
  );
}

/** The avatar's pop-up: focus moves to it, and Escape or a click beside it closes it. */
function ProfilePopup({ onClose }: { onClose: () => void }) {
  const user = useAuthStore((s) => s.user);
  const logout = useAuthStore((s) => s.logout);
  const box = useRef<HTMLDivElement>(null);
  useOverlay(box, { onEscape: onClose });
  return (
    <>
      <div data-testid="profile-backdrop" className="fixed inset-0 z-40" onClick={onClose} />
      <div
        ref={box}
        data-overlay=""
        role="dialog"
        aria-label="Profile"
        tabIndex={-1}
        className="fixed bottom-16 left-20 z-50 w-48 animate-fade-in-scale rounded-xl bg-orvik-surface-2 p-4 outline-none"
      >
        <div className="truncate text-sm text-white">
          <bdi>{user?.username || "User"}</bdi>
        </div>
        <div className="truncate text-xs text-orvik-text-muted">
          <bdi>{user?.role || "user"}</bdi>
        </div>
        <div className="my-3 h-px bg-white/10" />
        <button
          type="button"
          onClick={() => {
            onClose();
            logout();
          }}
          className="text-sm text-red-400 transition-colors hover:text-red-300"
        >
          Logout
        </button>
      </div>
    </>
  );
}
