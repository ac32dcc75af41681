// The violations queue's consistency check: whether it is running, the sentence its last run left,
// and whether it has run since the inbox opened (an empty queue reads "Not checked yet." until then).
import { useState } from "react";
import { errorText, graphApi, logFailure } from "../../api/client";
import { checkResultText } from "../../lib/knowledge";
import type { KnowledgeNotice } from "../NoticeLine";

export function useConsistencyCheck(load: () => void, setNotice: (n: KnowledgeNotice) => void) {
  const [checking, setChecking] = useState(false);
  const [checkResult, setCheckResult] = useState<string | null>(null);
  const [checked, setChecked] = useState(false);
  const runCheck = () => {
    setChecking(true);
    graphApi
      .runConsistencyCheck()
      .then(
        (r) => {
          setCheckResult(checkResultText(r));
          setChecked(true);
          load();
        },
        (e) => {
          logFailure("consistency-check", e);
          setNotice({ tone: "danger", text: errorText(e, "The check could not run.") });
        },
      )
      .finally(() => setChecking(false));
  };
  return { checking, checkResult, checked, runCheck };
}
