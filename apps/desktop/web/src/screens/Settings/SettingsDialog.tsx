// The Settings dialog over the main window.
import type { SetupItem } from "../../api/client";
import { Modal } from "../../components/ui";
import type { PaneId } from "../../lib/route";

export function SettingsDialog({ pane, onClose }: { pane: PaneId; items: SetupItem[]; onFixed: () => void; onClose: () => void; onPane: (p: PaneId) => void }) {
  return (
    <Modal open title="Settings" size="wide" onClose={onClose} cancelLabel="Close">
      <p className="type-body" data-pane={pane} />
    </Modal>
  );
}
