// The design-kit page (#kit): the theme switch, the frame's layout metrics measured from a rendered
// shell, the font check and the components in their states, on fixed sample data.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Badge, Banner, Button, Chip, EmptyState, Field, Gauge, ListRow, Pager, SegmentedControl, StatTile, Tabs, TextInput, Toggle } from "../components/ui";
import { Icon } from "../components/Icon";
import { applyTheme, readThemePreference, resolvedTheme, saveTheme, type ThemePreference } from "../theme/theme";

const EXPECTED: Array<[string, number]> = [
  ["title bar height", 51],
  ["rail width", 212],
  ["panel fill from left", 213],
  ["panel fill from top", 52],
  ["panel margin right", 6],
  ["panel margin bottom", 6],
  ["panel inner padding", 40],
  ["panel content from left", 253],
  ["panel corner radius", 24],
];

function measure(shell: HTMLElement): Record<string, number> {
  const s = shell.getBoundingClientRect();
  const bar = shell.querySelector(".titlebar")!.getBoundingClientRect();
  const rail = shell.querySelector(".sidebar")!.getBoundingClientRect();
  const panelEl = shell.querySelector(".content-panel") as HTMLElement;
  const panel = panelEl.getBoundingClientRect();
  const cs = getComputedStyle(panelEl);
  const border = parseFloat(cs.borderLeftWidth);
  return {
    "title bar height": bar.height,
    "rail width": rail.width,
    "panel fill from left": panel.left - s.left + border,
    "panel fill from top": panel.top - s.top + parseFloat(cs.borderTopWidth),
    "panel margin right": s.right - panel.right,
    "panel margin bottom": s.bottom - panel.bottom,
    "panel inner padding": parseFloat(cs.paddingLeft),
    "panel content from left": panel.left - s.left + border + parseFloat(cs.paddingLeft),
    "panel corner radius": parseFloat(cs.borderTopLeftRadius),
  };
}

function Kit({ caption, children }: { caption: string; children: ReactNode }) {
  return (
    <section className="kit__section">
      <h2 className="type-micro">{caption}</h2>
      <div className="kit__row">{children}</div>
    </section>
  );
}

export function DesignKit() {
  const [pref, setPref] = useState<ThemePreference>(readThemePreference);
  const [figures, setFigures] = useState<Record<string, number>>({});
  const [tab, setTab] = useState("one");
  const [on, setOn] = useState(true);
  const shell = useRef<HTMLDivElement>(null);
  useEffect(() => {
    applyTheme(pref);
  }, [pref]);
  useEffect(() => {
    const run = () => shell.current && setFigures(measure(shell.current));
    run();
    window.addEventListener("resize", run);
    void document.fonts?.ready.then(run);
    return () => window.removeEventListener("resize", run);
  }, []);
  return (
    <div className="kit">
      <header className="kit__header">
        <h1 className="type-title">Design kit</h1>
        <SegmentedControl
          aria-label="Theme"
          items={[
            { value: "light", label: "Light" },
            { value: "dark", label: "Dark" },
            { value: "system", label: "System" },
          ]}
          value={pref}
          onValueChange={(v) => {
            saveTheme(v as ThemePreference);
            setPref(v as ThemePreference);
          }}
        />
        <span className="type-body">
          showing {resolvedTheme(pref)}
          {pref === "system" ? " — following the OS" : ""}
        </span>
      </header>
      <div ref={shell} className="shell kit__shell" style={{ width: 1342, height: 846 }}>
        <header className="titlebar" />
        <div className="shell__row">
          <nav className="sidebar" aria-label="Sample rail" />
          <main className="content-panel">
            <p className="type-body">Content panel</p>
          </main>
        </div>
      </div>
      <table className="kit__metrics type-body tabular">
        <tbody>
          {EXPECTED.map(([name, want]) => {
            const got = Math.round((figures[name] ?? NaN) * 100) / 100;
            const diff = Math.round((got - want) * 100) / 100;
            return (
              <tr key={name}>
                <td>{name}</td>
                <td>{want}</td>
                <td>{Number.isNaN(got) ? "—" : got}</td>
                <td>{Math.abs(got - want) <= 0.5 ? "matches" : `off by ${diff}`}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <Kit caption="Type">
        <p className="type-display">Handgloves 0123456789</p>
        <p className="type-title">Handgloves 0123456789</p>
        <p className="type-body">Handgloves 0123456789</p>
        <p className="type-micro">Handgloves</p>
      </Kit>
      <Kit caption="Icons">
        {["microphone", "record", "chat", "chart", "dictionary", "scissors", "note", "gear", "help", "bell"].map((n) => (
          <Icon key={n} name={n} />
        ))}
      </Kit>
      <Kit caption="Button">
        <Button variant="primary">Primary</Button>
        <Button>Secondary</Button>
        <Button variant="ghost">Ghost</Button>
        <Button disabled>Disabled</Button>
      </Kit>
      <Kit caption="Chip and badge">
        <Chip kind="key">Right Ctrl</Chip>
        <Chip>Neutral</Chip>
        <Badge>Solid</Badge>
        <Badge tone="accent">Accent</Badge>
        <Badge tone="danger" shape="count">
          3
        </Badge>
      </Kit>
      <Kit caption="Tabs and toggle">
        <Tabs
          aria-label="Sample tabs"
          items={[
            { value: "one", label: "One" },
            { value: "two", label: "Two", disabled: true },
            { value: "three", label: "Three" },
          ]}
          value={tab}
          onValueChange={setTab}
        />
        <Toggle checked={on} onCheckedChange={setOn} aria-label="Sample switch" />
      </Kit>
      <Kit caption="Field">
        <Field label="Name" hint="A hint under the label">
          <TextInput defaultValue="Sample" />
        </Field>
      </Kit>
      <Kit caption="List row and pager">
        <ul className="kit__list">
          <ListRow label="A dictated sentence" onCopy={() => undefined} onDelete={() => undefined} />
        </ul>
        <Pager page={1} per={20} total={164} onPage={() => undefined} />
      </Kit>
      <Kit caption="Empty state, banner, stat tile, gauge">
        <EmptyState headline="Nothing here yet" description="A description under the headline." icon="note" />
        <Banner tone="warn" title="A warning">
          Something needs attention.
        </Banner>
        <StatTile value="1,204" label="Words" />
        <Gauge value={0.4} label="Voice profile" />
      </Kit>
    </div>
  );
}
