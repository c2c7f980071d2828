/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The API server's origin, fixed when the page is built. */
  readonly VITE_API_BASE_URL?: string;
  /** "ON" in builds made for window automation (the CMake option ORVIK_AUTOMATION). */
  readonly VITE_AUTOMATION?: string;
}
