// The proposals the unmatched card offers: mappings onto existing properties, new classes, relations
// and attributes, each with the facts it would reclassify and its button, and "Add all" above them.
import type { SuggestedAttribute, SuggestedClass, SuggestedMapping, SuggestedRelation } from "../../api/commands";
import { Button } from "../../components/ui";
import { proposalCount, type Proposals } from "./proposals";

// How many stored facts the wordings hold, which move onto the adopted property.
function Reclassifies({ forms: fs, counts }: { forms: string[]; counts: Map<string, number> }) {
  if (fs.length === 0) return null;
  const n = fs.reduce((a, f) => a + (counts.get(f) ?? 0), 0);
  return (
    <span className="type-label k-muted" title={fs.join(" · ")}>
      {n === 1 ? "reclassifies 1 fact" : `reclassifies ${n} facts`}
    </span>
  );
}

type Props = {
  proposals: Proposals;
  // Facts stored under each wording.
  counts: Map<string, number>;
  busy: string | null;
  adopt: {
    addClass: (e: SuggestedClass) => void;
    addRelation: (r: SuggestedRelation) => void;
    addAttribute: (a: SuggestedAttribute) => void;
    mapTo: (m: SuggestedMapping) => void;
    addAll: (p: Proposals) => void;
  };
};

export function ProposalList({ proposals, counts, busy, adopt }: Props) {
  const total = proposalCount(proposals);
  return (
    <div className="k-proposals">
      <div className="k-row">
        <h3 className="type-label">AI proposals</h3>
        {total > 1 && (
          <Button size="small" variant="ghost" disabled={busy !== null} onClick={() => adopt.addAll(proposals)}>
            {busy === "add-all" ? "Adding…" : `Add all ${total}`}
          </Button>
        )}
      </div>
      {total === 0 && <p className="type-body">—</p>}
      {proposals.map_to.map((m) => (
        <div key={`m${m.key}`} className="k-row k-proposal">
          <span className="k-badge k-badge--accent" aria-label="use existing">
            =
          </span>
          <span className="type-body">{m.key}</span>
          <span className="type-label" title={m.forms.join(" · ")}>
            {m.forms.join(" · ")}
          </span>
          <Reclassifies forms={m.forms} counts={counts} />
          <span className="type-label k-muted">{m.reason}</span>
          <Button size="small" disabled={busy !== null} onClick={() => adopt.mapTo(m)}>
            Use existing
          </Button>
        </div>
      ))}
      {proposals.entity_types.map((e) => (
        <div key={`e${e.key}`} className="k-row k-proposal">
          <span className="k-badge k-badge--accent" aria-label="class">
            C
          </span>
          <span className="type-body">{e.key}</span>
          <span className="type-label">{e.label}</span>
          <span className="type-label k-muted">{e.reason}</span>
          <Button size="small" disabled={busy !== null} onClick={() => adopt.addClass(e)}>
            Add
          </Button>
        </div>
      ))}
      {proposals.relation_types.map((r) => (
        <div key={`r${r.key}`} className="k-row k-proposal">
          <span className="k-badge" aria-label="property">
            P
          </span>
          <span className="type-body">{r.key}</span>
          <span className="type-label">{r.label}</span>
          {r.temporal && <span className="k-badge">{r.temporal}</span>}
          <Reclassifies forms={r.forms} counts={counts} />
          <span className="type-label k-muted">{r.reason}</span>
          <Button size="small" disabled={busy !== null} onClick={() => adopt.addRelation(r)}>
            Add
          </Button>
        </div>
      ))}
      {proposals.attribute_types.map((a) => (
        <div key={`a${a.key}`} className="k-row k-proposal">
          <span className="k-badge k-badge--danger" aria-label="attribute">
            A
          </span>
          <span className="type-body">{a.key}</span>
          <span className="type-label">{a.label}</span>
          <span className="k-badge">{a.datatype || "text"}</span>
          {a.unit && <span className="k-badge">{a.unit}</span>}
          <Reclassifies forms={a.forms} counts={counts} />
          <span className="type-label k-muted">{a.reason}</span>
          <Button size="small" disabled={busy !== null} onClick={() => adopt.addAttribute(a)}>
            Add
          </Button>
        </div>
      ))}
    </div>
  );
}
