import { apiBaseUrl } from "../lib/api";

/** Placeholder gradients for projects without a cover, by card position or by category. */
export const PLACEHOLDER_GRADIENTS: readonly [string, string][] = [
  ["#1a1035", "#2d1b69"],
  ["#0d1a35", "#1b3a69"],
  ["#1a0d35", "#691b5a"],
  ["#15082b", "#3b1d6e"],
  ["#0d0d2b", "#2a1b5e"],
];

const CATEGORY_POSITION: Record<string, number> = { game: 0, app: 1, tool: 2, mod: 3, asset: 4 };

export function placeholderGradient(position: number): string {
  const [from, to] = PLACEHOLDER_GRADIENTS[((position % 5) + 5) % 5];
  return `linear-gradient(to bottom right, ${from}, ${to})`;
}

export function categoryGradient(category: string): string {
  const key = (category ?? "").toLowerCase();
  return placeholderGradient(Object.hasOwn(CATEGORY_POSITION, key) ? CATEGORY_POSITION[key] : 0);
}

export function coverUrl(coverImageUrl: string): string {
  return apiBaseUrl + coverImageUrl;
}
