// The app menu under the brand button (About, updates, the repository, Quit), the About dialog,
// and the app's facts it shows, read when first wanted.
import { useEffect, useRef, useState, type RefObject } from "react";
import { invokeCommand, logFailure, openExternal, RELEASES_URL, REPOSITORY_URL } from "../api/client";
import type { AppInfo } from "../api/commands";
import { KivoMarkIcon } from "../components/Icon";
import { Modal } from "../components/ui";

export function AppMenu({
  anchor,
  onClose,
  onAbout,
  info,
}: {
  anchor: RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onAbout: () => void;
  info: AppInfo | null;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [focus, setFocus] = useState(0);
  const items: Array<[string, () => void]> = [
    ["About", onAbout],
    ["Check for updates", () => void openExternal(RELEASES_URL)],
    ["View on GitHub", () => void openExternal(REPOSITORY_URL)],
    ["Quit", () => void invokeCommand("quit").catch((e) => logFailure("quit", e))],
  ];
  const r = anchor.current?.getBoundingClientRect();
  useEffect(() => {
    ref.current?.querySelectorAll<HTMLButtonElement>("[role=menuitem]")[focus]?.focus();
  }, [focus]);
  useEffect(() => {
    const inside = (t: EventTarget | null) =>
      t instanceof Node && (ref.current?.contains(t) || anchor.current?.contains(t));
    const down = (e: PointerEvent) => !inside(e.target) && onClose();
    const focusIn = (e: FocusEvent) => !inside(e.target) && onClose();
    window.addEventListener("pointerdown", down, true);
    document.addEventListener("focusin", focusIn);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", down, true);
      document.removeEventListener("focusin", focusIn);
      window.removeEventListener("resize", onClose);
    };
  }, [anchor, onClose]);
  const back = () => {
    onClose();
    anchor.current?.focus();
  };
  void info;
  return (
    <div
      ref={ref}
      role="menu"
      aria-label="Kivo"
      className="app-menu"
      style={{ left: r ? r.left : 8, top: r ? r.bottom + 4 : 48 }}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown") setFocus((f) => (f + 1) % items.length);
        else if (e.key === "ArrowUp") setFocus((f) => (f - 1 + items.length) % items.length);
        else if (e.key === "Home") setFocus(0);
        else if (e.key === "End") setFocus(items.length - 1);
        else if (e.key === "Escape" || e.key === "Tab") back();
        else return;
        e.preventDefault();
      }}
    >
      {items.map(([label, act], i) => (
        <div key={label}>
          {label === "Quit" && <div className="app-menu__separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            tabIndex={i === focus ? 0 : -1}
            className="app-menu__item type-body"
            onClick={() => {
              back();
              act();
            }}
          >
            {label}
          </button>
        </div>
      ))}
    </div>
  );
}

export function AboutDialog({
  open,
  onClose,
  info,
  failed,
}: {
  open: boolean;
  onClose: () => void;
  info: AppInfo | null;
  failed: boolean;
}) {
  return (
    <Modal open={open} title={`About ${info?.name ?? "Kivo"}`} onClose={onClose} cancelLabel="Close">
      <div className="about">
        <KivoMarkIcon size={32} />
        <p className="type-body">
          {failed
            ? "The version could not be read from the app."
            : info
              ? `Version ${info.version} · beta${info.debug ? " · debug build" : ""}`
              : ""}
        </p>
        <p className="type-body about__line">
          Hold a key, talk, release, and cleaned-up text is typed into whatever had focus. The speech model runs on your
          machine and no audio ever leaves it.
        </p>
      </div>
    </Modal>
  );
}

export function useAppInfo(wanted: boolean) {
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    if (!wanted || info) return;
    let live = true;
    invokeCommand("app_info").then(
      (i) => {
        if (!live) return;
        setInfo(i);
        setFailed(false);
      },
      (e) => {
        logFailure("app-info", e);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, info]);
  return { info, failed };
}
