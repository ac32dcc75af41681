import { useState } from "react";
import { errorText, graphApi, logFailure } from "../../api/client";
import { DeleteQuestion } from "../../components/DeleteQuestion";
import { Button } from "../../components/ui";
import type { KnowledgeNotice } from "../NoticeLine";
import type { RelationType } from "./types";

// Deletes a relation or attribute that nothing uses, once its question is answered; a failure shows
// under the form.
export function DeleteRelationButton({
  relation,
  noun,
  busy,
  setBusy,
  label,
  fallback,
  onDone,
  setNotice,
}: {
  relation: RelationType;
  noun: "attribute" | "property";
  busy: boolean;
  setBusy: (b: boolean) => void;
  label: string;
  fallback: string;
  onDone: () => void;
  setNotice: (n: KnowledgeNotice) => void;
}) {
  const [asking, setAsking] = useState(false);
  const remove = () => {
    setAsking(false);
    setBusy(true);
    graphApi
      .deleteRelationType(relation.id)
      .then(onDone, (e) => {
        logFailure(label, e);
        setNotice({ tone: "danger", text: errorText(e, fallback) });
      })
      .finally(() => setBusy(false));
  };
  return (
    <>
      <Button
        className="k-danger"
        disabled={busy || relation.usage > 0}
        title={relation.usage > 0 ? "In use — cannot delete" : undefined}
        onClick={() => setAsking(true)}
      >
        Delete
      </Button>
      <DeleteQuestion open={asking} title={`Delete this ${noun}?`} onCancel={() => setAsking(false)} onDelete={remove}>
        {`“${relation.label}” will be removed from the ontology. This cannot be undone.`}
      </DeleteQuestion>
    </>
  );
}
