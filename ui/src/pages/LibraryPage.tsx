// Placeholder until the library page lands: shows the page's title only.
export function LibraryPage() {
  return <h1 className="animate-fade-in text-2xl text-white">Library</h1>;
}
