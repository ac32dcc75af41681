import { createRoot } from "react-dom/client";
import { connect } from "../api/transport";
import { AppInfoPage } from "./AppInfoPage";
import "./page.css";

connect("main");
createRoot(document.getElementById("root")!).render(<AppInfoPage label="main" />);
