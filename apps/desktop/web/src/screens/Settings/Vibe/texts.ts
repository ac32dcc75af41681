// The Vibe coding pane's choices and words: the identifier styles, what an application can be for,
// and the line that reports a folder's reading.
import type { CodeAppItem, SymbolHarvest, VibeOptions } from "../../../api/commands";

export type Style = VibeOptions["default_style"];
export type AppClass = CodeAppItem["class"];

export const STYLES: Array<[Style, string]> = [
  ["camel", "getUserById"],
  ["pascal", "GetUserById"],
  ["snake", "get_user_by_id"],
  ["kebab", "get-user-by-id"],
  ["screaming-snake", "GET_USER_BY_ID"],
];
export const CLASSES: Array<[AppClass, string]> = [
  ["editor", "Editor"],
  ["ai-chat", "AI chat"],
  ["terminal", "Terminal"],
  ["prose", "Prose (leave it alone)"],
];

export function harvestText(h: SymbolHarvest): string {
  if (h.files === 0) return "No source files there. Check the path is a code project.";
  const text = `${h.symbols.toLocaleString()} identifiers from ${h.files.toLocaleString()} files, in ${h.millis.toLocaleString()} ms.`;
  return h.truncated ? `${text} Stopped early on this large folder.` : text;
}
