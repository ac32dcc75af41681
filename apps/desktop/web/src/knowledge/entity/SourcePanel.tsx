// A source node of the graph (a meeting, note or dictation): its name, its mentions, and Open.
import { Button } from "../../components/ui";
import { Icon } from "../../components/Icon";
import { navigate } from "../../frame/useRoute";
import { classColour } from "../../lib/graph";
import type { GraphNode } from "../../lib/knowledge";
import { sourceLabel, sourceLink } from "./types";

export function SourcePanel({ node, className, onClose }: { node: GraphNode; className: string; onClose: () => void }) {
  const kind = node.kind || (node.type_key ?? "").replace(/_source$/, "") || "";
  const digits = /(\d+)$/.exec(node.id)?.[1];
  const openable = !!digits && ["meeting", "note", "dictation"].includes(kind);
  return (
    <aside className={className} aria-label="Source">
      <header className="k-panel__head">
        <span className="k-dot k-dot--square" style={{ background: classColour(node.color ?? 0) }} aria-hidden="true" />
        <div className="k-panel__title">
          <h2 className="type-subhead">{node.name}</h2>
          <p className="type-label k-muted">
            {sourceLabel(node.kind || "meeting")} · {node.degree ?? 0} mentions
          </p>
        </div>
        <button type="button" className="k-icon-button" aria-label="Close" onClick={onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      <div className="k-panel__body">
        <Button variant="primary" disabled={!openable} onClick={() => openable && navigate(sourceLink(kind, digits)!)}>
          Open
        </Button>
      </div>
    </aside>
  );
}
