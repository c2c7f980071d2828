import { useEffect } from "react";
import { CatalogHeader, CategoryChips, SearchBox } from "../components/catalogControls";
import { FolderIcon } from "../components/icons";
import { CatalogFetchFailure } from "../components/LoadFailure";
import { useInstallsStore } from "../stores/useInstallsStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";
import { CatalogList, EmptyNote, useFilteredProjects, useProjectStatuses } from "./catalogList";

/** "N project(s) ha(ve|s) updates available". */
export function updatesBannerText(count: number): string {
  return `${count} project${count === 1 ? "" : "s"} ha${count === 1 ? "s" : "ve"} updates available`;
}

export function LibraryPage() {
  useEffect(() => {
    void useProjectsStore.getState().fetchProjects();
  }, []);
  const navigate = useNavigationStore((s) => s.navigate);
  const filtered = useFilteredProjects();
  const fetchError = useProjectsStore((s) => s.fetchError);
  const installedProjects = useInstallsStore((s) => s.installedProjects);
  const library = filtered.filter((p) => Object.hasOwn(installedProjects, p.slug));
  const statuses = useProjectStatuses(library);
  const updates = library.filter((p) => statuses[p.slug] === "update_available").length;

  return (
    <div className="animate-fade-in">
      {updates > 0 && (
        <div className="mb-4 flex items-center gap-3 rounded-xl bg-orange-500/10 p-3">
          <span className="h-3 w-3 rounded-full bg-orange-500" />
          <span className="text-sm text-orange-400">{updatesBannerText(updates)}</span>
        </div>
      )}
      <SearchBox placeholder="Search your library..." className="mb-4" />
      <CategoryChips />
      <CatalogHeader heading="Library" />
      <CatalogFetchFailure />
      <CatalogList
        projects={library}
        skeletonCount={6}
        empty={
          // An unreachable server is told above the list instead.
          fetchError ? null : (
            <EmptyNote icon={<FolderIcon size={64} className="text-white/20" />}>
              <p className="text-base text-orvik-text-muted">Your library is empty</p>
              <button
                type="button"
                onClick={() => navigate("store")}
                className="text-sm text-orvik-accent-light hover:underline"
              >
                Visit the Store to find content
              </button>
            </EmptyNote>
          )
        }
      />
    </div>
  );
}
