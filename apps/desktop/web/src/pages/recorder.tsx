import { connect } from "../api/transport";
import { Badge } from "../recorder/Badge";
import "../recorder/recorder.css";
import { mount } from "./mount";

connect("recorder");
mount("recorder.html", "recorder", <Badge />);
