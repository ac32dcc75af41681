// The front end's lint rules: ESLint's recommended set, typescript-eslint's, the rules of hooks, and
// a reason required beside every rule switched off in the code.
import comments from "@eslint-community/eslint-plugin-eslint-comments/configs";
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "kivo-typescript-eslint";

export default tseslint.config(
  { ignores: ["node_modules/", "tools/*/node_modules/", "standin/"] },
  js.configs.recommended,
  tseslint.configs.recommended,
  comments.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "@eslint-community/eslint-comments/require-description": ["error", { ignore: ["eslint-enable"] }],
      // A switch-off for the rest of a file may stand below its imports.
      "@eslint-community/eslint-comments/disable-enable-pair": "off",
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.ts"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      ...reactHooks.configs.flat.recommended.rules,
      "react-hooks/exhaustive-deps": "error",
      // The compiler's stricter checks (refs read during render, state set inside an effect, the
      // clock read during render, a ref passed in as a prop): left off until the components that
      // break them are split into sections and reducers.
      "react-hooks/refs": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/purity": "off",
      "react-hooks/immutability": "off",
    },
  },
  {
    // Browser tests run in Node and hand functions to the page, which run there.
    files: ["e2e/**/*.mjs", "e2e/**/*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
  {
    files: ["tools/**/*.{js,mjs}", "*.config.{js,ts}"],
    languageOptions: { globals: globals.node },
  },
);
