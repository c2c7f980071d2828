import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";
import { savedFields } from "../lib/decode";

export type AccentThemeName = "violet" | "blue" | "red" | "green" | "orange" | "pink";

export interface AccentPaletteEntry {
  name: AccentThemeName;
  accent: string;
  accentLight: string;
}

/** The accent choices, in swatch order; violet matches the style sheet's own values. */
export const AccentPalette: readonly AccentPaletteEntry[] = [
  { name: "violet", accent: "#7C3AED", accentLight: "#A855F7" },
  { name: "blue", accent: "#2563EB", accentLight: "#3B82F6" },
  { name: "red", accent: "#DC2626", accentLight: "#EF4444" },
  { name: "green", accent: "#16A34A", accentLight: "#22C55E" },
  { name: "orange", accent: "#EA580C", accentLight: "#F97316" },
  { name: "pink", accent: "#DB2777", accentLight: "#EC4899" },
];

export const THEME_STORAGE_KEY = "orvik-theme";

function paletteEntry(name: unknown): AccentPaletteEntry | undefined {
  return AccentPalette.find((entry) => entry.name === name);
}

/** Overrides the two accent tokens for the whole page. */
export function applyAccentColors(entry: AccentPaletteEntry) {
  const root = document.documentElement.style;
  root.setProperty("--color-orvik-accent", entry.accent);
  root.setProperty("--color-orvik-accent-light", entry.accentLight);
}

/** Applies the saved accent before the first render; an unreadable or unknown record leaves violet. */
export function applyStoredAccent() {
  try {
    const saved = JSON.parse(localStorage.getItem(THEME_STORAGE_KEY) ?? "null");
    const entry = paletteEntry(saved?.state?.accentTheme);
    if (entry) applyAccentColors(entry);
  } catch {
    // The style sheet's violet pair stays.
  }
}

interface ThemeState {
  accentTheme: AccentThemeName;
  setAccentTheme(name: AccentThemeName): void;
  getColors(): AccentPaletteEntry;
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set, get) => ({
      accentTheme: "violet",
      setAccentTheme(name) {
        const entry = paletteEntry(name);
        if (!entry) return;
        set({ accentTheme: name });
        applyAccentColors(entry);
      },
      getColors: () => paletteEntry(get().accentTheme) ?? AccentPalette[0],
    }),
    {
      name: THEME_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ accentTheme: state.accentTheme }),
      // A saved name outside the palette leaves the start value.
      merge: (persisted, current) => ({
        ...current,
        accentTheme: paletteEntry(savedFields(persisted).accentTheme)?.name ?? current.accentTheme,
      }),
    },
  ),
);
