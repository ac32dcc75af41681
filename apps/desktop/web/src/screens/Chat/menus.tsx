// The composer's menus: the source a question searches and the language model that answers.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Icon } from "../../components/Icon";
import { sourceLabel, SOURCES } from "../../lib/chat";
import { formatBytesBinary, joinClasses } from "../../lib/format";
import type { LanguageModelChoice, NotesModelStatus } from "../../api/commands";
import { notesModelLabel } from "../../lib/models";

// A menu that opens upwards when its button has less than 200 px below it, and closes on an outside
// press or Escape.
function useMenu() {
  const [open, setOpen] = useState(false);
  const [up, setUp] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const press = (e: MouseEvent) => {
      if (!panel.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: globalThis.KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", press);
    document.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("mousedown", press);
      document.removeEventListener("keydown", key);
    };
  }, [open]);
  const toggle = () => {
    const r = button.current?.getBoundingClientRect();
    setUp(!!r && window.innerHeight - r.bottom < 200);
    setOpen((o) => !o);
  };
  return { open, setOpen, up, button, panel, toggle };
}

export function SourcePicker({ scope, onChoose }: { scope: string; onChoose: (s: string) => void }) {
  const menu = useMenu();
  const [sub, setSub] = useState(false);
  const items = useRef<Array<HTMLButtonElement | null>>([]);
  useEffect(() => {
    if (!sub) return;
    const at = Math.max(
      0,
      SOURCES.findIndex(([v]) => v === scope),
    );
    items.current[at]?.focus();
  }, [sub, scope]);
  useEffect(() => {
    if (!menu.open) setSub(false);
  }, [menu.open]);
  const choose = (v: string) => {
    menu.setOpen(false);
    onChoose(v);
  };
  const subKey = (e: KeyboardEvent, i: number) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const n = SOURCES.length;
      items.current[(i + (e.key === "ArrowDown" ? 1 : n - 1)) % n]?.focus();
    } else if (e.key === "ArrowLeft") {
      e.preventDefault();
      setSub(false);
    }
  };
  return (
    <div className="chat-menu">
      <button
        ref={menu.button}
        type="button"
        className="chat-round"
        aria-label="Add"
        aria-haspopup="menu"
        aria-expanded={menu.open}
        onClick={menu.toggle}
      >
        <Icon name="plus" size={16} />
      </button>
      {scope !== "all" && (
        <span className="chat-pill type-label">
          {sourceLabel(scope)}
          <button
            type="button"
            className="chat-pill__clear"
            aria-label="Search everything"
            onClick={() => onChoose("all")}
          >
            <Icon name="close" size={14} />
          </button>
        </span>
      )}
      {menu.open && (
        <div
          ref={menu.panel}
          role="menu"
          aria-label="Add"
          className={joinClasses("chat-menu__panel", menu.up && "chat-menu__panel--up")}
        >
          <button
            type="button"
            role="menuitem"
            aria-haspopup="menu"
            aria-expanded={sub}
            className="chat-menu__item type-body"
            onClick={() => setSub(true)}
            onKeyDown={(e) => e.key === "ArrowRight" && setSub(true)}
          >
            Source {scope !== "all" && <span className="chat-menu__current">{sourceLabel(scope)}</span>} ›
          </button>
          {sub && (
            <div role="menu" aria-label="Source" className="chat-menu__sub">
              {SOURCES.map(([v, l], i) => (
                <button
                  key={v}
                  ref={(el) => {
                    items.current[i] = el;
                  }}
                  type="button"
                  role="menuitemradio"
                  aria-checked={scope === v}
                  className="chat-menu__item type-body"
                  onClick={() => choose(v)}
                  onKeyDown={(e) => subKey(e, i)}
                >
                  {l}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function ModelPicker({
  model,
  models,
  onChoose,
}: {
  model: NotesModelStatus | null;
  models: LanguageModelChoice[];
  onChoose: (id: string) => void;
}) {
  const menu = useMenu();
  return (
    <div className="chat-menu">
      <button
        ref={menu.button}
        type="button"
        className="chat-pill chat-pill--button type-label"
        aria-haspopup="menu"
        aria-expanded={menu.open}
        onClick={menu.toggle}
      >
        {notesModelLabel(model)} ▾
      </button>
      {menu.open && (
        <div
          ref={menu.panel}
          role="menu"
          aria-label="Model"
          className={joinClasses("chat-menu__panel chat-menu__panel--end", menu.up && "chat-menu__panel--up")}
        >
          {models.map((m) => (
            <button
              key={m.id}
              type="button"
              role="menuitemradio"
              aria-checked={m.id === model?.model_id}
              className="chat-menu__item type-body"
              onClick={() => {
                menu.setOpen(false);
                onChoose(m.id);
              }}
            >
              {m.label}{" "}
              <span className="chat-menu__current">{m.installed ? "Installed" : formatBytesBinary(m.bytes)}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
