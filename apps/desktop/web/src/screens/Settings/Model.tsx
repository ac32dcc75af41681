// Not built yet: the pane says so instead of showing controls that do nothing.
import { Banner } from "../../components/ui";
import type { PaneProps } from "./SettingsDialog";

export function ModelPane(_props: PaneProps) {
  return (
    <div className="pane">
      <Banner>This pane is not in this build yet.</Banner>
    </div>
  );
}
