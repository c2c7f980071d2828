import { useContextMenuStore, type ContextMenuItem } from "../stores/useContextMenuStore";
import { useNavigationStore } from "../stores/useNavigationStore";
import { useProjectsStore } from "../stores/useProjectsStore";

/** The entries of the page-wide menu; "Back" only on a project's page. */
export function globalMenuItems(currentPage: string): ContextMenuItem[] {
  const navigate = (page: string) => useNavigationStore.getState().navigate(page);
  const items: ContextMenuItem[] = [];
  if (currentPage === "project-detail") items.push({ label: "Back", onClick: () => navigate("library") });
  items.push(
    { label: "Refresh", onClick: () => void useProjectsStore.getState().fetchProjects() },
    { label: "Settings", onClick: () => navigate("settings") },
    { label: "", onClick: () => {}, divider: true },
    { label: "About Orvik", onClick: () => navigate("settings") },
  );
  return items;
}

function openGlobalMenu(event: MouseEvent) {
  // Elements marked data-context-menu open a menu of their own.
  if (event.target instanceof Element && event.target.closest("[data-context-menu]")) return;
  event.preventDefault();
  const { currentPage } = useNavigationStore.getState();
  useContextMenuStore.getState().open(event.clientX, event.clientY, globalMenuItems(currentPage));
}

/** Handles every right-click on the document; answers a function that stops it. */
export function attachGlobalContextMenu(target: Document = document): () => void {
  target.addEventListener("contextmenu", openGlobalMenu);
  return () => target.removeEventListener("contextmenu", openGlobalMenu);
}
