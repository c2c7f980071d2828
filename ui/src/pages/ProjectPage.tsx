import { useNavigationStore } from "../stores/useNavigationStore";

// Placeholder until the project page lands: shows the selected project's slug only.
export function ProjectPage() {
  const slug = useNavigationStore((s) => s.selectedProjectSlug);
  return <h1 className="animate-fade-in text-2xl text-white">{slug ?? "Library"}</h1>;
}
