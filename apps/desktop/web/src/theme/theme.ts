// The main window's theme: a preference stored under "kivo.theme", applied to the document root.
export type ThemePreference = "light" | "dark" | "system";
export type Theme = "light" | "dark";

const KEY = "kivo.theme";

export function readThemePreference(): ThemePreference {
  try {
    const stored = window.localStorage.getItem(KEY);
    return stored === "light" || stored === "dark" || stored === "system" ? stored : "system";
  } catch {
    return "system";
  }
}

function darkQuery(): MediaQueryList | null {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)");
  } catch {
    return null;
  }
}

export function systemTheme(): Theme {
  return darkQuery()?.matches ? "dark" : "light";
}

export function resolvedTheme(preference: ThemePreference): Theme {
  return preference === "system" ? systemTheme() : preference;
}

export function applyTheme(preference: ThemePreference): Theme {
  const root = document.documentElement;
  if (preference === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", preference);
  return resolvedTheme(preference);
}

export function saveTheme(preference: ThemePreference): Theme {
  try {
    window.localStorage.setItem(KEY, preference);
  } catch {
    // Interface preferences are never worth failing over.
  }
  return applyTheme(preference);
}

export function watchSystemTheme(callback: (theme: Theme) => void): () => void {
  const query = darkQuery();
  if (!query) return () => undefined;
  const handler = (e: MediaQueryListEvent) => callback(e.matches ? "dark" : "light");
  query.addEventListener("change", handler);
  return () => query.removeEventListener("change", handler);
}
