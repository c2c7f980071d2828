/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** The API server's origin, fixed when the page is built. */
  readonly VITE_API_BASE_URL?: string;
}
