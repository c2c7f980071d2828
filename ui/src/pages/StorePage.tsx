// Placeholder until the store page lands: shows the page's title only.
export function StorePage() {
  return <h1 className="animate-fade-in text-2xl text-white">Store</h1>;
}
