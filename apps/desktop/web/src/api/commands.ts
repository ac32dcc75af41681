// Typed wrappers of the commands the pages call.
import { invoke } from "./transport";

export type AppInfo = { name: string; version: string } & Record<string, unknown>;

export function appInfo(): Promise<AppInfo> {
  return invoke<AppInfo>("app_info");
}
