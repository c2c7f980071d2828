// Placeholder until the downloads page lands: shows the page's title only.
export function DownloadsPage() {
  return <h1 className="animate-fade-in text-2xl text-white">Downloads</h1>;
}
