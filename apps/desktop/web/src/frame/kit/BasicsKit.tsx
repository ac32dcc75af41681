// The design kit's plain components: surfaces and text, type, icons, the controls, and the empty
// state, banner, stat tile and gauge.
import { useState } from "react";
import { Icon } from "../../components/Icon";
import {
  Badge,
  Banner,
  Button,
  Checkbox,
  Chip,
  EmptyState,
  Field,
  Gauge,
  ListRow,
  Pager,
  Select,
  StatTile,
  Tabs,
  TextInput,
  Toggle,
} from "../../components/ui";
import { Kit } from "./Kit";

export function FoundationsKit() {
  return (
    <>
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
    </>
  );
}

export function ControlsKit() {
  const [tab, setTab] = useState("one");
  const [on, setOn] = useState(true);
  const [checked, setChecked] = useState(true);
  return (
    <>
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
    </>
  );
}

export function FeedbackKit() {
  return (
    <Kit caption="Empty state, banner, stat tile, gauge">
      <EmptyState headline="Nothing here yet" description="A description under the headline." icon="note" />
      <Banner tone="warn" title="A warning">
        Something needs attention.
      </Banner>
      <StatTile value="1,204" label="Words" />
      <Gauge value={0.4} label="Voice profile" />
    </Kit>
  );
}
