import { useRef, useState } from "react";
import { Icon } from "../../components/Icon";
import type { EntityType } from "./types";

// Chosen classes as chips over a search field with a list of at most eight options.
export function ClassPicker({
  label,
  empty,
  options,
  value,
  onChange,
}: {
  label: string;
  empty: string;
  options: Array<{ cls: EntityType; depth: number }>;
  value: string[];
  onChange: (v: string[]) => void;
}) {
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const q = text.trim().toLowerCase();
  const shown = options.filter((o) => o.cls.label.toLowerCase().includes(q));
  const visible = shown.slice(0, 8);
  const toggle = (id: string) => {
    onChange(value.includes(id) ? value.filter((v) => v !== id) : [...value, id]);
    setText("");
    setActive(0);
    input.current?.focus();
  };
  const byId = (id: string) => options.find((o) => o.cls.id === id)?.cls;
  return (
    <div className="k-picker">
      <div className="k-picker__chips">
        {value.length === 0 && <span className="type-label k-muted">{empty}</span>}
        {value.map((id) => (
          <button
            key={id}
            type="button"
            className="k-chip"
            aria-label={`Remove ${byId(id)?.label ?? id}`}
            onClick={() => onChange(value.filter((v) => v !== id))}
          >
            {byId(id)?.label ?? id} <Icon name="close" size={12} />
          </button>
        ))}
      </div>
      <input
        ref={input}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-label={label}
        placeholder="Search classes…"
        value={text}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(e) => {
          setText(e.target.value);
          setActive(0);
          setOpen(true);
        }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            setOpen(false);
            input.current?.blur();
          } else if (e.key === "ArrowDown") {
            e.preventDefault();
            setActive((a) => Math.min(visible.length - 1, a + 1));
          } else if (e.key === "ArrowUp") {
            e.preventDefault();
            setActive((a) => Math.max(0, a - 1));
          } else if (e.key === "Enter") {
            e.preventDefault();
            if (visible[active]) toggle(visible[active].cls.id);
          } else if (e.key === "Backspace" && text === "" && value.length > 0) {
            onChange(value.slice(0, -1));
          }
        }}
      />
      {open && (
        <div className="k-picker__list" role="listbox" aria-label={label}>
          {visible.length === 0 && <p className="type-label k-muted">No matches</p>}
          {visible.map((o, i) => (
            <div
              key={o.cls.id}
              role="option"
              aria-selected={i === active}
              className="k-picker__option"
              style={{ paddingLeft: q ? undefined : `${o.depth * 14 + 8}px` }}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => toggle(o.cls.id)}
            >
              {o.cls.label}
              {value.includes(o.cls.id) && " ✓"}
            </div>
          ))}
          {shown.length > 8 && <p className="type-label k-muted">{shown.length - 8} more — keep typing</p>}
        </div>
      )}
    </div>
  );
}
