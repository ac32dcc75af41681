import { errorText, graphApi, logFailure } from "../../api/client";
import { Button } from "../../components/ui";
import type { KnowledgeNotice } from "../NoticeLine";
import type { RelationType } from "./types";

// Deletes a relation or attribute that nothing uses; a failure shows under the form.
export function DeleteRelationButton({
  relation,
  busy,
  setBusy,
  label,
  fallback,
  onDone,
  setNotice,
}: {
  relation: RelationType;
  busy: boolean;
  setBusy: (b: boolean) => void;
  label: string;
  fallback: string;
  onDone: () => void;
  setNotice: (n: KnowledgeNotice) => void;
}) {
  return (
    <Button
      className="k-danger"
      disabled={busy || relation.usage > 0}
      title={relation.usage > 0 ? "In use — cannot delete" : undefined}
      onClick={() => {
        setBusy(true);
        graphApi
          .deleteRelationType(relation.id)
          .then(onDone, (e) => {
            logFailure(label, e);
            setNotice({ tone: "danger", text: errorText(e, fallback) });
          })
          .finally(() => setBusy(false));
      }}
    >
      Delete
    </Button>
  );
}
