// Three pages, each with its own entry script; the output in dist/ becomes the packaged asset table.
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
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
        main: resolve(import.meta.dirname, "index.html"),
        hud: resolve(import.meta.dirname, "hud.html"),
        recorder: resolve(import.meta.dirname, "recorder.html"),
      },
    },
  },
});
