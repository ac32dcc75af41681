// The front end (React 19 + TypeScript + Vite): the design tokens and light/dark theme, the fonts from their
// npm packages, the command and event client (`src/api`: wrappers, graph id normalisation, the meeting live
// store, the settings store `useSettings()`, and `commands.ts`, the command names written by
// `tools/command-map.mjs` from what `kivo-list-commands` prints, which the build then type-checks the front end
// against), the shared components and formatters, the dictation overlay (`hud.html`), the recording badge
// (`recorder.html`), and the main window's frame (title bar, rail, route in the address fragment, app menu and
// About, notification inbox, Help page, design kit at `#kit`), and the screens of the dictation road
// (onboarding, Dictation history, Dictionary, Snippets, Scratchpad, the Settings dialog with its five panes),
// and the Meeting (start with the notices, live face, list, search, detail with playback and outline), Chat and
// Insights (usage, voice, meetings) screens; the knowledge views loaded on demand in their own script
// (`src/knowledge`: the graph explorer on sigma.js and graphology with ForceAtlas2 in a worker, its canvas
// styling rules (`canvasStyle.ts`) and square node program (`SquareNodeProgram.ts`, shaders and packing in
// `squareNode.ts`), the entity panel, the review inbox (its decision history read from the details the store
// keeps), the ontology editor and its import, refinement and unmatched-wording tools); the test transport
// serves the media scheme under `/kivo-media/` behind a window token; packed by `tools/pack-assets.mjs` into
// the brotli asset table compiled into the program (`-DKIVO_WEB_BUILD=OFF`: small stand-in pages). `tests/`
// holds the Vitest tables (`kivo-web-unit`); `eslint.config.js` the lint rules (ESLint, typescript-eslint from
// `tools/typescript-eslint`, which keeps the TypeScript 6 its parser needs, the rules of hooks, a reason beside
// every switched-off rule; `kivo-web-lint`) and `.prettierrc.json` the format (`npm run format`;
// `kivo-web-format` checks it); `e2e/` drives the real binary under Xvfb and Debian's Chromium, on data folders
// seeded by `kivo-e2e-seed`; `e2e/webkit.test.mjs` (`kivo-e2e-webkit`) drives the program's own WebKitGTK
// windows instead, through Debian's WebKitWebDriver (`webkit2gtk-driver`), which starts `kivo-e2e --automation`
// (an argument only that test build takes: its web views are then controlled by automation, and a session's
// browsing contexts are the main window, the overlay and the badge), with screenshots of every screen as
// `webkit-*.png` in the build's `test-output/`; the tests that dictate start `kivo-e2e`, a test build of the
// program whose default speech model is pinned to the tone transducer written when CMake configures (installed
// into the data folder by `launchKivo({ microphone })`) and whose simulated microphone plays a WAV file of
// tones (`KIVO_E2E_MICROPHONE_WAV`); language models are written by `kivo-llm-make-model`, served on the
// loopback interface and pinned for a launch by `--test-language-model=SHA256,BYTES,URL` (taken only together
// with `--test-transport`), so the program downloads, verifies and installs them as it would a released model.
//
// Three pages, each with its own entry script; the output in dist/ becomes the packaged asset table.
// The UI library and the page-side shell interface live in one shared chunk ("event") that all
// three pages load; the fonts and their licences are copied from their npm packages into /fonts.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import darkThemeClass from "postcss-dark-theme-class";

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

// The dark theme is written once, under a dark system preference (styles/theme-dark.css); this copies
// it to the root marked data-theme="dark" and keeps it under the preference for a root not marked light.
const darkTheme = darkThemeClass({
  rootSelector: ":root",
  darkSelector: '[data-theme="dark"]',
  lightSelector: '[data-theme="light"]',
  useWhere: false,
});

export default defineConfig({
  plugins: [react(), packagedFonts()],
  css: { postcss: { plugins: [darkTheme] } },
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
