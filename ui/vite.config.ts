/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const pageApi = fileURLToPath(new URL("../framework/page/src", import.meta.url));

// The API server's address and the web-font service are build settings; development and test
// builds leave the font service empty so that nothing is fetched from outside.
const FONT_SERVICE_MARKER = "<!--orvik:font-service-->";

/** Puts the web-font links of VITE_FONT_SERVICE_LINKS in place of the document's marker, when set. */
function fontServiceLinks(): Plugin {
  return {
    name: "orvik-font-service",
    transformIndexHtml(html) {
      const links = process.env.VITE_FONT_SERVICE_LINKS;
      return links ? html.replace(FONT_SERVICE_MARKER, links) : html;
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fontServiceLinks()],
  resolve: {
    alias: [
      { find: /^@orvik\/api$/, replacement: `${pageApi}/index.ts` },
      { find: /^@orvik\/api\/(.*)$/, replacement: `${pageApi}/$1` },
    ],
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "../dist", emptyOutDir: true, target: "es2022", modulePreload: false },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 30_000,
  },
});
