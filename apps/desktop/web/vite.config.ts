// Three pages, each with its own entry script; the output in dist/ becomes the packaged asset table.
// The UI library and the page-side shell interface live in one shared chunk ("event") that all
// three pages load; the fonts and their licences are copied from their npm packages into /fonts.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const here = import.meta.dirname;
const fontFiles: Array<[string, string]> = [
  ["fonts/Inter-Variable.woff2", "node_modules/@fontsource-variable/inter/files/inter-latin-wght-normal.woff2"],
  [
    "fonts/Newsreader-Variable.woff2",
    "node_modules/@fontsource-variable/newsreader/files/newsreader-latin-standard-normal.woff2",
  ],
  [
    "fonts/Newsreader-Italic-Variable.woff2",
    "node_modules/@fontsource-variable/newsreader/files/newsreader-latin-standard-italic.woff2",
  ],
  ["fonts/OFL-inter.txt", "node_modules/@fontsource-variable/inter/LICENSE"],
  ["fonts/OFL-newsreader.txt", "node_modules/@fontsource-variable/newsreader/LICENSE"],
  ["fonts/README.md", "fonts/README.md"],
];

function packagedFonts(): Plugin {
  return {
    name: "kivo-packaged-fonts",
    configureServer(server) {
      // The development server answers /fonts/... from the same files.
      server.middlewares.use((req, res, next) => {
        const hit = fontFiles.find(([key]) => req.url === `/${key}`);
        if (!hit) return next();
        res.setHeader("Content-Type", hit[0].endsWith(".woff2") ? "font/woff2" : "text/plain");
        res.end(readFileSync(resolve(here, hit[1])));
      });
    },
    generateBundle() {
      for (const [fileName, from] of fontFiles)
        this.emitFile({ type: "asset", fileName, source: readFileSync(resolve(here, from)) });
    },
  };
}

export default defineConfig({
  plugins: [react(), packagedFonts()],
  base: "/",
  server: { port: 1423, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every file stays a file: the shell serves nothing inline (the policy admits no inline script).
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        hud: resolve(here, "hud.html"),
        recorder: resolve(here, "recorder.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
        manualChunks(id: string) {
          if (
            /node_modules\/(react|react-dom|scheduler)\//.test(id) ||
            /\/src\/(api\/|lib\/|pages\/mount\.tsx)/.test(id)
          )
            return "event";
          return undefined;
        },
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts"],
    environment: "node",
    // A guard against a hang, not a speed bound: a loaded machine takes seconds to import a screen.
    testTimeout: 60000,
  },
});
