import { useCallback, useEffect, useState } from "react";
import { LoadFailure } from "../components/LoadFailure";
import { Modal } from "../components/Modal";
import { ArrowLeftIcon, SearchIcon } from "../components/icons";
import { ProjectActionButton } from "../components/ProjectActionButton";
import { CategoryBadge, useCover } from "../components/projectParts";
import { coverUrl } from "../components/projectVisuals";
import { apiClient, ServerUnreachableError } from "../lib/api";
import { decodeProjectAnswer, type ProjectAnswer } from "../lib/decode";
import { formatBytes, formatPlayTime, formatRelativeDate, NOT_AVAILABLE } from "../lib/format";
import { displayName } from "../lib/text";
import { useDirectorySize } from "../lib/useDirectorySize";
import {
  entryOf,
  transferUnderWay,
  useInstallsStore,
  type InstalledProject,
} from "../stores/useInstallsStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import type { CatalogProject } from "../stores/useProjectsStore";
import { EmptyNote } from "./catalogList";

export type { ProjectAnswer };

/** What a project page that could not be loaded says for an answer other than 404. */
export const PROJECT_LOAD_FAILED = "The project could not be loaded";

type Load =
  | { state: "loading" }
  | { state: "loaded"; answer: ProjectAnswer }
  | { state: "not-found" }
  | { state: "failed"; message: string };

const HERO_GRADIENTS: Record<string, [string, string]> = {
  game: ["#1a1035", "#2d1b69"],
  app: ["#0d1a35", "#1b3a69"],
  tool: ["#1a0d35", "#691b5a"],
  mod: ["#0d3525", "#1b6945"],
  asset: ["#35200d", "#694a1b"],
};

/**
 * The cover over the category's gradient, once the cover has proved small enough to draw; a cover
 * that does not load, or is too large, leaves the gradient.
 */
function heroBackground(project: CatalogProject, coverFits: boolean): string {
  const key = (project.category ?? "").toLowerCase();
  const [edge, middle] = Object.hasOwn(HERO_GRADIENTS, key) ? HERO_GRADIENTS[key] : HERO_GRADIENTS.game;
  const gradient = `linear-gradient(to right, ${edge}, ${middle}, ${edge})`;
  if (!project.coverImageUrl || !coverFits) return gradient;
  const cover = encodeURI(coverUrl(project.coverImageUrl)).replaceAll('"', "%22");
  return `center / cover no-repeat url("${cover}"), ${gradient}`;
}

/** "Never" for no launches, else "1 time" or "N times". */
export function timesPlayed(launchCount: number): string {
  return launchCount > 0 ? `${launchCount} time${launchCount === 1 ? "" : "s"}` : "Never";
}

/** Asks for the project: "Project not found" only for a 404, the cause of any other failure. */
async function loadProject(slug: string): Promise<Load> {
  try {
    const response = await apiClient.get(`/api/projects/${encodeURIComponent(slug)}`);
    if (response.status === 404) return { state: "not-found" };
    if (!response.ok) return { state: "failed", message: PROJECT_LOAD_FAILED };
    const answer = decodeProjectAnswer(await response.json());
    return answer ? { state: "loaded", answer } : { state: "failed", message: PROJECT_LOAD_FAILED };
  } catch (error) {
    const message = error instanceof ServerUnreachableError ? error.message : PROJECT_LOAD_FAILED;
    return { state: "failed", message };
  }
}

function useProjectAnswer(slug: string | null) {
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!slug) {
      setLoad({ state: "not-found" });
      return;
    }
    let current = true;
    setLoad({ state: "loading" });
    void loadProject(slug).then((outcome) => current && setLoad(outcome));
    return () => {
      current = false;
    };
  }, [slug, attempt]);
  const retry = useCallback(() => setAttempt((n) => n + 1), []);
  return { load, retry };
}

function BackLink() {
  const navigate = useNavigationStore((s) => s.navigate);
  return (
    <button
      type="button"
      onClick={() => navigate("library")}
      className="mb-4 flex items-center gap-1 text-sm text-orvik-text-muted transition-colors hover:text-white"
    >
      <ArrowLeftIcon size={16} />
      Back
    </button>
  );
}

function LoadingPlaceholder() {
  return (
    <div data-testid="project-loading" className="animate-pulse">
      <div className="h-6 w-20 rounded bg-orvik-surface" />
      <div className="mt-4 h-56 rounded-2xl bg-orvik-surface" />
      <div className="mt-6 flex flex-col gap-8 lg:flex-row">
        <div className="flex-1">
          <div className="h-6 w-24 rounded bg-orvik-surface" />
          <div className="mt-4 h-20 rounded bg-orvik-surface" />
        </div>
        <div className="flex w-full flex-col gap-4 lg:w-80">
          <div className="h-14 rounded-xl bg-orvik-surface" />
          <div className="h-48 rounded-2xl bg-orvik-surface" />
        </div>
      </div>
    </div>
  );
}

function FactRow({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 border-b border-white/5 py-2 last:border-b-0">
      <span className="shrink-0 text-xs tracking-wider text-orvik-text-muted uppercase">{label}</span>
      <span className="min-w-0 truncate text-sm text-white">{children}</span>
    </div>
  );
}

function FactsCard({
  answer,
  installed,
  localSize,
}: {
  answer: ProjectAnswer;
  installed?: InstalledProject;
  localSize: number | null;
}) {
  const { project, latestVersion } = answer;
  let size = NOT_AVAILABLE;
  if (localSize !== null && localSize > 0) size = formatBytes(localSize);
  else if (latestVersion?.totalSize != null) size = formatBytes(latestVersion.totalSize);
  return (
    <div className="mt-4 rounded-2xl bg-orvik-surface p-5">
      <FactRow label="Version">
        {latestVersion ? <bdi title={latestVersion.version}>{latestVersion.version}</bdi> : NOT_AVAILABLE}
      </FactRow>
      <FactRow label="Size">{size}</FactRow>
      <FactRow label="Category">
        <bdi className="rounded-full bg-orvik-accent/20 px-2 py-1 text-xs text-orvik-accent-light">
          {project.category}
        </bdi>
      </FactRow>
      <FactRow label="Updated">{formatRelativeDate(project.updatedAt)}</FactRow>
      {installed && (
        <>
          <FactRow label="Play time">{formatPlayTime(installed.totalPlayTimeSeconds ?? 0)}</FactRow>
          <FactRow label="Times played">{timesPlayed(installed.launchCount ?? 0)}</FactRow>
          <FactRow label="Last played">
            {installed.lastPlayedAt ? formatRelativeDate(installed.lastPlayedAt) : "Never"}
          </FactRow>
        </>
      )}
    </div>
  );
}

export function ProjectPage() {
  const slug = useNavigationStore((s) => s.selectedProjectSlug);
  const navigate = useNavigationStore((s) => s.navigate);
  const { load, retry } = useProjectAnswer(slug);
  const installedProjects = useInstallsStore((s) => s.installedProjects);
  const installed = slug ? entryOf(installedProjects, slug) : undefined;
  // Removing the files while a download or update writes them is not offered.
  const busy = useInstallsStore((s) => !!slug && transferUnderWay(s, slug));
  // Measured again whenever the records change (an install, an update, a launch).
  const localSize = useDirectorySize(installed?.path, installedProjects);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const coverPath = load.state === "loaded" ? load.answer.project.coverImageUrl : undefined;
  const cover = useCover(coverPath ? coverUrl(coverPath) : undefined);

  if (load.state === "loading") return <LoadingPlaceholder />;
  if (load.state === "failed") {
    return (
      <div>
        <BackLink />
        <EmptyNote icon={null}>
          <LoadFailure message={load.message} onRetry={retry} />
        </EmptyNote>
      </div>
    );
  }
  if (load.state === "not-found" || !slug) {
    return (
      <div>
        <BackLink />
        <EmptyNote icon={<SearchIcon size={64} className="text-white/20" />}>
          <p className="text-base text-orvik-text-muted">Project not found</p>
        </EmptyNote>
      </div>
    );
  }

  const { answer } = load;
  const { project, latestVersion } = answer;
  const name = displayName(project);
  const uninstall = () => {
    void useInstallsStore.getState().uninstallProject(slug);
    setConfirmOpen(false);
    navigate("library");
  };

  return (
    <div className="animate-fade-in">
      <BackLink />
      <div
        data-testid="hero"
        className="relative flex h-56 items-end overflow-hidden rounded-2xl p-8"
        style={{ background: heroBackground(project, cover === "ok") }}
      >
        <div className="absolute inset-0 bg-linear-to-t from-black/50 to-transparent" />
        <div className="relative flex w-full min-w-0 items-center gap-4">
          <h1 title={name} className="min-w-0 truncate text-3xl text-white">
            <bdi>{name}</bdi>
          </h1>
          <div className="max-w-[40%] shrink-0">
            <CategoryBadge category={project.category} />
          </div>
        </div>
      </div>
      <div className="mt-6 flex flex-col gap-8 lg:flex-row">
        <div className="min-w-0 flex-1">
          <h2 className="mb-3 text-lg text-white">About</h2>
          <p
            dir="auto"
            className="text-sm leading-relaxed break-words whitespace-pre-line text-orvik-text-muted"
          >
            {project.description || "No description available."}
          </p>
          {latestVersion?.changelog && (
            <>
              <h2 className="mt-6 mb-3 text-lg text-white">Changelog</h2>
              <p
                dir="auto"
                className="text-sm leading-relaxed break-words whitespace-pre-line text-orvik-text-muted"
              >
                {latestVersion.changelog}
              </p>
            </>
          )}
        </div>
        <div className="w-full lg:w-80">
          <ProjectActionButton
            slug={slug}
            name={name}
            version={latestVersion?.version ?? "latest"}
            installedVersion={installed?.version}
            changelog={latestVersion?.changelog}
            newVersion={latestVersion?.version}
          />
          <FactsCard answer={answer} installed={installed} localSize={localSize} />
          {installed && !busy && (
            <button
              type="button"
              onClick={() => setConfirmOpen(true)}
              className="mt-3 text-sm text-red-400 transition-colors hover:text-red-300"
            >
              Uninstall
            </button>
          )}
        </div>
      </div>
      <Modal open={confirmOpen} onClose={() => setConfirmOpen(false)} title="Uninstall Project">
        <p className="mb-6 text-sm break-words text-orvik-text-muted">
          Are you sure you want to uninstall <bdi>{name}</bdi>? This will remove all local files.
        </p>
        <div className="flex justify-end gap-3">
          <button
            type="button"
            onClick={() => setConfirmOpen(false)}
            className="rounded-xl bg-orvik-surface-3 px-4 py-2 text-sm text-orvik-text-muted hover:text-white"
          >
            Cancel
          </button>
          <button
            type="button"
            onClick={uninstall}
            className="rounded-xl bg-red-500/20 px-4 py-2 text-sm text-red-400 hover:bg-red-500/30 hover:text-red-300"
          >
            Uninstall
          </button>
        </div>
      </Modal>
    </div>
  );
}
