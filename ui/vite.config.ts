/// <reference types="vitest/config" />
import { fileURLToPath } from "node:url";
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig, type Plugin } from "vite";

const pageApi = fileURLToPath(new URL("../framework/page/src", import.meta.url));

// The API server's address and the web-font service are build settings; development and test
// builds leave the font service empty so that nothing is fetched from outside.
//
// ORVIK_FONT_SERVICE: "<style-sheet host>;<font-file host>;<style-sheet URL>", or empty.
function fontService(setting: string): Plugin {
  const [styleHost, fontHost, styleSheet] = setting.split(";").map((part) => part.trim());
  const links =
    styleHost && fontHost && styleSheet
      ? [
          `<link rel="preconnect" href="${styleHost}" />`,
          `<link rel="preconnect" href="${fontHost}" crossorigin />`,
          `<link href="${styleSheet}" rel="stylesheet" />`,
        ].join("\n    ")
      : "";
  return {
    name: "orvik-font-service",
    transformIndexHtml: (html) => html.replace(/[ \t]*<!--orvik:font-service-->\n?/, links ? `    ${links}\n` : ""),
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fontService(process.env.ORVIK_FONT_SERVICE ?? "")],
  resolve: {
    alias: [
      { find: /^@orvik\/api$/, replacement: `${pageApi}/index.ts` },
      { find: /^@orvik\/api\/(.*)$/, replacement: `${pageApi}/$1` },
    ],
  },
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "../dist", emptyOutDir: true, target: "es2022", modulePreload: false },
  test: { environment: "jsdom", include: ["src/**/*.test.{ts,tsx}"] },
});
