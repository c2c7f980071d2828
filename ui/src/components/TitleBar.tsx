import { getCurrentWindow } from "@orvik/api/window";
import { pageTitle, useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";
import { GemLogo } from "./GemLogo";
import { CloseIcon, MaximizeIcon, MinimizeIcon } from "./icons";

// The framework's marker: a primary press whose target is a marked element itself moves the window,
// and a double press toggles maximised.
const dragRegion = { "data-orvik-drag-region": "" };

const ignoreFailure = (operation: Promise<unknown>) => void operation.catch(() => undefined);

export function TitleBar() {
  const currentPage = useNavigationStore((s) => s.currentPage);
  const selectedProjectSlug = useNavigationStore((s) => s.selectedProjectSlug);
  const projects = useProjectsStore((s) => s.projects);
  const title = pageTitle(currentPage, selectedProjectSlug, projects);
  const appWindow = getCurrentWindow();

  return (
    <header
      {...dragRegion}
      data-testid="title-bar"
      className="fixed top-0 right-0 left-0 z-50 flex h-8 items-center justify-between overflow-hidden bg-orvik-surface whitespace-nowrap select-none"
    >
      {/* The left group gives way to the buttons: a long title ends in an ellipsis on its one line. */}
      <div
        {...dragRegion}
        data-testid="title-bar-left"
        className="flex h-full min-w-0 flex-1 items-center gap-2 pl-3 text-xs"
      >
        <GemLogo size={16} className="shrink-0" />
        <span className="shrink-0 text-white">Orvik</span>
        <span className="shrink-0 text-orvik-text-muted">—</span>
        <span data-testid="page-title" title={title} className="min-w-0 truncate text-orvik-text-muted">
          <bdi>{title}</bdi>
        </span>
      </div>
      <div className="flex h-full shrink-0">
        <WindowButton label="Minimize" onClick={() => ignoreFailure(appWindow.minimize())}>
          <MinimizeIcon />
        </WindowButton>
        <WindowButton label="Maximize" onClick={() => ignoreFailure(appWindow.toggleMaximize())}>
          <MaximizeIcon />
        </WindowButton>
        <WindowButton label="Close" danger onClick={() => ignoreFailure(appWindow.close())}>
          <CloseIcon />
        </WindowButton>
      </div>
    </header>
  );
}

function WindowButton({
  label,
  danger,
  onClick,
  children,
}: {
  label: string;
  danger?: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  const hover = danger ? "hover:bg-red-500 hover:text-white" : "hover:bg-white/10";
  return (
    <button
      type="button"
      aria-label={label}
      onClick={onClick}
      className={`flex h-full w-12 items-center justify-center text-orvik-text-muted transition-colors ${hover}`}
    >
      {children}
    </button>
  );
}
