// typescript-eslint as resolved from this package, beside its own TypeScript, for eslint.config.js.
export { default } from "typescript-eslint";
