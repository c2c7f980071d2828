import { useProjectsStore } from "../stores/useProjectsStore";
import type { ReactNode } from "react";

/** Why data could not be loaded, with a Retry. */
export function LoadFailure({
  message,
  onRetry,
  children,
}: {
  message: string;
  onRetry: () => void;
  children?: ReactNode;
}) {
  return (
    <div role="alert" className="flex flex-col items-center gap-3 text-center">
      {children}
      <p className="text-base text-orvik-text-muted">{message}</p>
      <button
        type="button"
        onClick={onRetry}
        className="rounded-xl bg-orvik-surface-3 px-4 py-2 text-sm text-white transition-colors hover:bg-orvik-surface-2"
      >
        Retry
      </button>
    </div>
  );
}

/** The catalogue's fetch failure, while the last fetch could not reach the server. */
export function CatalogFetchFailure() {
  const fetchError = useProjectsStore((s) => s.fetchError);
  const loading = useProjectsStore((s) => s.loading);
  if (!fetchError || loading) return null;
  return (
    <div className="mb-4 rounded-xl bg-orvik-surface p-4">
      <LoadFailure message={fetchError} onRetry={() => void useProjectsStore.getState().fetchProjects()} />
    </div>
  );
}
