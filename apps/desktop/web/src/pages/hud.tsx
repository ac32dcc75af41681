import { connect } from "../api/transport";
import { Hud } from "../hud/Hud";
import "../hud/hud.css";
import { mount } from "./mount";

connect("hud");
mount("hud.html", "hud", <Hud />);
