import { logFailure } from "../api/client";
import { connect } from "../api/transport";
import { labelsTooLong } from "../lib/models";
import { AppShell } from "../frame/AppShell";
import { applyTheme, readThemePreference } from "../theme/theme";
import "../styles/fonts.css";
import "../styles/tokens.css";
import "../styles/theme-dark.css";
import "../styles/base.css";
import "../components/components.css";
import "../frame/frame.css";
import "../screens/screens.css";
import { mount } from "./mount";

// A model label too long for the model select is worth a warning at start.
for (const l of labelsTooLong())
  logFailure(
    "model-label-too-long",
    `"${l.label}" (${l.id}) is ${l.length} characters with the not-installed suffix, past the 40 that fit the select. It will be ellipsized.`,
  );

// The stored theme is on the root before anything renders.
applyTheme(readThemePreference());
connect("main");
mount("index.html", "root", <AppShell />);
