// The design kit's knowledge controls: the source and layout segmented controls, the colour palette
// popover, a popover anchored at its right, and the pager.
import { useState } from "react";
import { Button, MultiSegmentedControl, Pager, Popover, SegmentedControl, usePopover } from "../../components/ui";
import { Kit } from "./Kit";

export function KnowledgeControlsKit() {
  const [sources, setSources] = useState<string[]>(["meetings"]);
  const pop = usePopover("top left");
  const popRight = usePopover("top right");
  return (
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
  );
}
