// The theme switch of the design-kit page: light, dark or the system's, saved and applied at once.
import { useEffect, useState } from "react";
import { SegmentedControl } from "../../components/ui";
import { applyTheme, readThemePreference, resolvedTheme, saveTheme, type ThemePreference } from "../../theme/theme";

export function ThemeHeader() {
  const [pref, setPref] = useState<ThemePreference>(readThemePreference);
  useEffect(() => {
    applyTheme(pref);
  }, [pref]);
  return (
    <header className="kit__header">
      <h1 className="type-title">Design kit</h1>
      <SegmentedControl
        aria-label="Theme"
        items={[
          { value: "light", label: "Light" },
          { value: "dark", label: "Dark" },
          { value: "system", label: "System" },
        ]}
        value={pref}
        onValueChange={(v) => {
          saveTheme(v as ThemePreference);
          setPref(v as ThemePreference);
        }}
      />
      <span className="type-body">
        showing {resolvedTheme(pref)}
        {pref === "system" ? " — following the OS" : ""}
      </span>
    </header>
  );
}
