import { connect } from "../api/transport";
import { AppShell } from "../frame/AppShell";
import { applyTheme, readThemePreference } from "../theme/theme";
import "../styles/fonts.css";
import "../styles/tokens.css";
import "../styles/base.css";
import "../components/components.css";
import "../frame/frame.css";
import "../screens/screens.css";
import { mount } from "./mount";

// The stored theme is on the root before anything renders.
applyTheme(readThemePreference());
connect("main");
mount("index.html", "root", <AppShell />);
