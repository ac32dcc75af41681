// The design-kit page (#kit): the theme switch, the frame's layout metrics measured from a rendered
// shell, the font check and the components in their states, on fixed sample data.
import { lazy, Suspense, useEffect, useRef, useState, type ReactNode } from "react";
import {
  Badge,
  Banner,
  BarRow,
  Button,
  Checkbox,
  Chip,
  Columns,
  EmptyState,
  Field,
  Gauge,
  HeroCard,
  ListRow,
  Modal,
  MultiSegmentedControl,
  Pager,
  Popover,
  SegmentedControl,
  Select,
  StatTile,
  StreakHeatmap,
  Tabs,
  TextInput,
  Toggle,
  usePopover,
} from "../components/ui";
import { LevelBars } from "../components/Microphone";
import { MeetingLevelMeter } from "../screens/Meeting/MeetingScreen";
import { TranscriptList } from "../screens/Meeting/Transcript";
import { RecordingNoticeDialog } from "../screens/Meeting/dialogs";
import type { MeetingGap, TranscriptSegment } from "../api/commands";

// The knowledge sections come with the knowledge script itself.
const KnowledgeKit = lazy(() => import("../knowledge/Knowledge").then((m) => ({ default: m.KnowledgeKit })));

const line = (id: number, speaker: string, start_ms: number, end_ms: number, text: string): TranscriptSegment => ({
  id,
  speaker,
  start_ms,
  end_ms,
  text,
  clean_text: null,
  clean_kept: null,
});
const SAMPLE_SEGMENTS: TranscriptSegment[] = [
  line(1, "you", 4_000, 9_000, "Shall we start with the budget?"),
  line(2, "them", 11_000, 17_000, "Yes, the numbers came in this morning."),
  line(3, "you", 95_000, 99_000, "Good, that settles it."),
];
const SAMPLE_GAPS: MeetingGap[] = [
  { id: 1, reason: "paused", channel: null, start_ms: 20_000, end_ms: 80_000, audio_missing: false, detail: null },
  {
    id: 2,
    reason: "dropped-samples",
    channel: "system",
    start_ms: 85_000,
    end_ms: 88_000,
    audio_missing: true,
    detail: null,
  },
];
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

// Fixed sample data: a year of activity ending on a fixed day, a week of columns.
const SAMPLE_END = "2026-03-18";
const SAMPLE_DAYS = Array.from({ length: 300 }, (_, i) => {
  const d = new Date(Date.UTC(2026, 2, 18) - i * 86_400_000);
  return { date: d.toISOString().slice(0, 10), value: (i * 7) % 11 === 0 ? 0 : ((i * 13) % 23) + 1 };
});
const SAMPLE_COLUMNS = [
  "Mon",
  "Tue",
  "Wed",
  "Thu",
  "Fri",
  "Sat",
  "Sun",
  "Mon",
  "Tue",
  "Wed",
  "Thu",
  "Fri",
  "Sat",
  "Sun",
].map((label, i) => ({
  key: `d${i}`,
  label,
  value: [4, 9, 2, 12, 7, 0, 1, 6, 11, 3, 8, 5, 0, 2][i],
}));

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
  const [sources, setSources] = useState<string[]>(["meetings"]);
  const [checked, setChecked] = useState(true);
  const [modal, setModal] = useState<"" | "plain" | "stubborn">("");
  const [notice, setNotice] = useState<"" | "first-run" | "review">("");
  const pop = usePopover("top left");
  const popRight = usePopover("top right");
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
      <Kit caption="Surfaces and text">
        {["app", "panel", "raised", "sunken", "hover", "active"].map((n) => (
          <div key={n} className="kit__swatch type-body" style={{ background: `var(--surface-${n})` }}>
            {n}
          </div>
        ))}
        {["primary", "secondary", "muted", "faint"].map((n) => (
          <span key={n} className="type-body" style={{ color: `var(--text-${n})` }}>
            {n} text
          </span>
        ))}
      </Kit>
      <Kit caption="Type">
        <p className="type-display">Handgloves 0123456789</p>
        <p className="type-title">Handgloves 0123456789</p>
        <p className="type-body">Handgloves 0123456789</p>
        <p className="type-micro">Handgloves</p>
      </Kit>
      <Kit caption="Icons">
        {["microphone", "record", "chat", "chart", "dictionary", "scissors", "note", "gear", "help", "bell"].map(
          (n) => (
            <Icon key={n} name={n} />
          ),
        )}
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
      <Kit caption="Field, text input and select">
        <Field label="Name" hint="A hint under the label">
          <TextInput defaultValue="Sample" />
        </Field>
        <Field label="Language" error="A sample error">
          <Select defaultValue="en">
            <option value="en">English</option>
            <option value="de">German</option>
          </Select>
        </Field>
      </Kit>
      <Kit caption="Checkbox">
        <Checkbox checked={checked} onChange={(e) => setChecked(e.target.checked)}>
          Keep the audio of each dictation, a label long enough to wrap onto a second line beside its box
        </Checkbox>
      </Kit>
      <Kit caption="List row and pager">
        <ul className="kit__list">
          <ListRow label="A dictated sentence" onCopy={() => undefined} onDelete={() => undefined} />
        </ul>
        <Pager page={1} per={20} total={164} onPage={() => undefined} />
      </Kit>
      <Kit caption="Bar row">
        <div className="kit__stack">
          <BarRow icon="monitor" label="Editor" value={0.62} count={412} />
          <BarRow icon="chat" label="Mail" value={0.21} count={140} tone="medium" />
          <BarRow icon="note" label="Notes" value={0.02} count={9} />
          <BarRow icon="hash" label="Terminal" value={0} count={0} percentLabel="none" disabled />
        </div>
      </Kit>
      <Kit caption="Streak heatmap">
        <StreakHeatmap days={SAMPLE_DAYS} weeks={26} endDate={SAMPLE_END} label="Sample activity" />
      </Kit>
      <Kit caption="Columns">
        <Columns
          className="kit__columns"
          columns={SAMPLE_COLUMNS}
          formatColumn={(c) => `${c.value} dictations on ${c.label}`}
        />
      </Kit>
      <Kit caption="Hero card">
        <HeroCard
          headline="Dictate anywhere"
          body="Hold the key, speak, let go."
          actionLabel="Try it"
          onAction={() => undefined}
          onDismiss={() => undefined}
        />
      </Kit>
      <Kit caption="Modal">
        <Button onClick={() => setModal("plain")}>Open a dialog</Button>
        <Button onClick={() => setModal("stubborn")}>Open a dialog that stays</Button>
        <Modal
          open={modal === "plain"}
          title="A sample dialog"
          onClose={() => setModal("")}
          onConfirm={() => setModal("")}
          confirmLabel="Done"
        >
          <p className="type-body">Escape, Cancel or a click on the scrim close it.</p>
        </Modal>
        <Modal
          open={modal === "stubborn"}
          title="A dialog whose owner ignores closing"
          onClose={() => undefined}
          footer={<Button onClick={() => setModal("")}>Really close</Button>}
        >
          <p className="type-body">Escape only asks; this owner says no.</p>
        </Modal>
      </Kit>
      <Kit caption="Knowledge — palette, segmented, popover, pager">
        <MultiSegmentedControl
          aria-label="Sources"
          items={[
            { value: "meetings", label: "Meetings" },
            { value: "dictations", label: "Dictations" },
            { value: "notes", label: "Notes" },
          ]}
          values={sources}
          onValuesChange={setSources}
        />
        <SegmentedControl
          aria-label="Layout"
          size="compact"
          items={[
            { value: "force", icon: "graph", title: "Force" },
            { value: "circular", icon: "dotted-ring", title: "Circular" },
            { value: "pack", icon: "two-circles", title: "Cluster" },
          ]}
          value="force"
          onValueChange={() => undefined}
        />
        <Popover
          popover={pop}
          label="Class colour"
          trigger={
            <Button aria-expanded={pop.isOpen} aria-controls={pop.panelId} onClick={pop.toggle}>
              Open a popover
            </Button>
          }
        >
          <div role="grid" aria-label="Palette" className="kit__palette">
            <div role="row" className="kit__palette-row">
              {Array.from({ length: 16 }, (_, i) => (
                <button
                  key={i}
                  type="button"
                  role="gridcell"
                  aria-label={`Colour ${i + 1} of 16`}
                  title={`Colour ${i + 1} of 16`}
                  className="kit__palette-cell"
                  style={{ background: `var(--graph-cat-${i + 1})` }}
                />
              ))}
            </div>
          </div>
        </Popover>
        <Popover
          popover={popRight}
          label="Sample from the right"
          trigger={
            <Button aria-expanded={popRight.isOpen} onClick={popRight.toggle}>
              From the right
            </Button>
          }
        >
          <p className="type-body">Anchored at its top right.</p>
        </Popover>
        <Pager page={1} per={20} total={164} onPage={() => undefined} />
      </Kit>
      <Kit caption="Meeting — transcript">
        <div style={{ width: 560 }}>
          <TranscriptList mode="stored" segments={SAMPLE_SEGMENTS} />
        </div>
      </Kit>
      <Kit caption="Meeting — levels">
        <div style={{ width: 360, flex: "none" }}>
          <MeetingLevelMeter mic={620} system={240} systemAudio dimmed={false} />
        </div>
        <div style={{ width: 360, flex: "none" }}>
          <MeetingLevelMeter mic={120} system={0} systemAudio={false} dimmed />
        </div>
      </Kit>
      <Kit caption="Meeting — the recording notice">
        <Button onClick={() => setNotice("first-run")}>Before you record</Button>
        <Button onClick={() => setNotice("review")}>The notice on file</Button>
        <RecordingNoticeDialog
          open={notice === "first-run"}
          mode="first-run"
          onConfirm={() => setNotice("")}
          onClose={() => setNotice("")}
        />
        <RecordingNoticeDialog
          open={notice === "review"}
          mode="review"
          record={
            {
              acknowledged_at: "2026-03-01 09:30:00",
              app_version: "0.1.0",
              text_version: 1,
              screen_text_version: null,
              current: true,
            } as never
          }
          onClose={() => setNotice("")}
        />
      </Kit>
      <Kit caption="Onboarding — the meter and the keycap">
        <LevelBars rms={0.2} active />
        <LevelBars rms={0} active={false} />
        <Chip kind="key">Right Ctrl</Chip>
        <Chip kind="key" className="chip--held" data-held="true">
          Right Ctrl
        </Chip>
      </Kit>
      <Kit caption="Meeting — gaps">
        <div style={{ width: 560 }}>
          <TranscriptList mode="stored" segments={SAMPLE_SEGMENTS.slice(2)} gaps={SAMPLE_GAPS} />
        </div>
      </Kit>
      <Suspense fallback={null}>
        <KnowledgeKit />
      </Suspense>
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
