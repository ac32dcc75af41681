// The title bar: the sidebar switch, the notifications button with its unread count, and the
// window buttons; the bar itself moves the window.
import { useEffect, useState, type RefObject } from "react";
import { logFailure } from "../api/client";
import { shellOp } from "../api/transport";
import { Icon } from "../components/Icon";
import { Badge } from "../components/ui";
import { useTrayShown } from "../components/useTrayShown";

function windowOp(op: string, action: string) {
  return shellOp(`window.${op}`).catch((e) => {
    logFailure(`window ${action}`, e);
    return null;
  });
}

export function WindowControls() {
  const [maximised, setMaximised] = useState(false);
  const trayShown = useTrayShown();
  useEffect(() => {
    const read = () =>
      void windowOp("is_maximized", "is-maximized").then((v) => {
        if (typeof v === "boolean") setMaximised(v);
      });
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, []);
  return (
    <div className="window-controls">
      <button
        type="button"
        className="window-controls__button"
        aria-label="Minimise"
        title="Minimise"
        onClick={() => void windowOp("minimize", "minimise")}
      >
        <Icon name="minimise" size={16} />
      </button>
      <button
        type="button"
        className="window-controls__button"
        aria-label={maximised ? "Restore down" : "Maximise"}
        title={maximised ? "Restore down" : "Maximise"}
        onClick={() => void windowOp("toggle_maximize", "toggle-maximise")}
      >
        <Icon name={maximised ? "restore" : "maximise"} size={16} />
      </button>
      <button
        type="button"
        className="window-controls__button window-controls__close"
        aria-label="Close"
        title={trayShown ? "Close to tray" : "Close (Kivo keeps running; start it again to bring the window back)"}
        onClick={() => void windowOp("close", "close")}
      >
        <Icon name="close" size={16} />
      </button>
    </div>
  );
}

export function TitleBar({
  sidebarShown,
  onToggleSidebar,
  unread,
  inboxOpen,
  inboxId,
  onInbox,
  inboxButton,
}: {
  sidebarShown: boolean;
  onToggleSidebar: () => void;
  unread: number;
  inboxOpen: boolean;
  inboxId: string;
  onInbox: () => void;
  inboxButton: RefObject<HTMLButtonElement | null>;
}) {
  return (
    <header
      className="titlebar"
      data-drag-region=""
      onMouseDown={(e) => {
        // The whole bar moves the window, except where a control is pressed.
        if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
        void windowOp("start_dragging", "start-dragging");
      }}
    >
      <button
        type="button"
        className="icon-button"
        aria-label={sidebarShown ? "Hide sidebar" : "Show sidebar"}
        aria-expanded={sidebarShown}
        onClick={onToggleSidebar}
      >
        <Icon name="sidebar" />
      </button>
      <div className="titlebar__spacer" />
      <button
        ref={inboxButton}
        type="button"
        className="icon-button titlebar__inbox"
        aria-label={unread > 0 ? `Notifications, ${unread} unread` : "Notifications"}
        aria-haspopup="dialog"
        aria-expanded={inboxOpen}
        aria-controls={inboxId}
        onClick={onInbox}
      >
        <Icon name="bell" />
        {unread > 0 && (
          <Badge tone="danger" shape="count" className="titlebar__count" aria-hidden="true">
            {unread > 99 ? "99+" : unread}
          </Badge>
        )}
      </button>
      <WindowControls />
    </header>
  );
}
