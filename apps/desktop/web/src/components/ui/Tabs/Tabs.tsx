// Tabs with arrow-key movement between them.
import { useRef, type HTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import { joinClasses } from "../../../lib/format";

export type TabItem = {
  value: string;
  label: ReactNode;
  id?: string;
  controls?: string;
  badge?: ReactNode;
  disabled?: boolean;
};
export function Tabs({
  items,
  value,
  onValueChange,
  className,
  ...rest
}: { items: TabItem[]; value: string; onValueChange: (v: string) => void; className?: string } & Omit<
  HTMLAttributes<HTMLDivElement>,
  "onChange"
>) {
  const refs = useRef<Array<HTMLButtonElement | null>>([]);
  const enabled = items.map((t, i) => (t.disabled ? -1 : i)).filter((i) => i >= 0);
  const selectedIndex = items.findIndex((t) => t.value === value && !t.disabled);
  const focusIndex = selectedIndex >= 0 ? selectedIndex : enabled[0];
  const move = (to: number) => {
    refs.current[to]?.focus();
    onValueChange(items[to].value);
  };
  const onKey = (e: KeyboardEvent, i: number) => {
    const at = enabled.indexOf(i);
    let to: number | undefined;
    if (e.key === "ArrowRight") to = enabled[(at + 1) % enabled.length];
    else if (e.key === "ArrowLeft") to = enabled[(at - 1 + enabled.length) % enabled.length];
    else if (e.key === "Home") to = enabled[0];
    else if (e.key === "End") to = enabled[enabled.length - 1];
    if (to === undefined) return;
    e.preventDefault();
    move(to);
  };
  return (
    <div role="tablist" className={joinClasses("tabs", className)} {...rest}>
      {items.map((t, i) => (
        <button
          key={t.value}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="tab"
          id={t.id}
          aria-controls={t.controls}
          aria-selected={t.value === value}
          disabled={t.disabled}
          tabIndex={i === focusIndex ? 0 : -1}
          className="tabs__tab type-label"
          onClick={() => onValueChange(t.value)}
          onKeyDown={(e) => onKey(e, i)}
        >
          {t.label}
          {t.badge}
        </button>
      ))}
    </div>
  );
}
