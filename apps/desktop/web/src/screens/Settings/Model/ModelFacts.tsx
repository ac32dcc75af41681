// The fact groups of the Model pane: what the correction of misheard words can reach, and the
// chosen speech model's sizes, languages and origin.
import { useEffect, useState } from "react";
import { invokeCommand, logFailure } from "../../../api/client";
import type { SpeechModelInfo } from "../../../api/commands";
import { formatBytesBinary } from "../../../lib/format";
import { modelNote } from "../../../lib/models";
import { Facts, Group } from "../common";
import { mono } from "./texts";

const CLASS_NAMES: Record<string, string> = {
  editor: "Editors",
  "ai-chat": "AI chats",
  terminal: "Terminals",
  prose: "Everything else",
  unknown: "Not recorded",
};

export function CorrectionGroup() {
  const [pipeline, setPipeline] = useState<{ near_miss_terms: number; app_class: string } | null>(null);
  useEffect(() => {
    invokeCommand("text_pipeline").then(setPipeline, (e) => logFailure("text-pipeline", e));
  }, []);
  return (
    <Group
      title="Correcting what it mishears"
      note="Dictionary terms only, four sounds or more, and never an everyday word."
    >
      <Facts
        items={[
          ["Terms it can reach", pipeline ? String(pipeline.near_miss_terms) : "—"],
          ["Built for", pipeline ? (CLASS_NAMES[pipeline.app_class] ?? pipeline.app_class) : "—"],
        ]}
      />
    </Group>
  );
}

type ModelOption = SpeechModelInfo["options"][number];

export function AboutModelGroup({ info, selected }: { info: SpeechModelInfo | null; selected: ModelOption | null }) {
  return (
    <Group title="About this model">
      {selected && modelNote(selected.id) && <p className="type-body pane-lead">{modelNote(selected.id)}</p>}
      <Facts
        items={[
          ["Download size", selected ? formatBytesBinary(selected.archive_bytes) : "—"],
          ["On disk, unpacked", selected ? `about ${formatBytesBinary(selected.unpacked_bytes)}` : "—"],
          [
            "Live preview",
            selected
              ? selected.mode === "streaming"
                ? "Yes, while you speak"
                : "No, only after you release the key"
              : "—",
          ],
          [
            "Languages",
            selected
              ? selected.languages.length === 0
                ? "English only"
                : `${selected.languages.length} available`
              : "—",
          ],
          [
            "Language prompt",
            selected
              ? selected.language
                ? (info?.language ?? selected.language)
                : "None. This build is English only."
              : "—",
          ],
          ["CPU threads", selected && info ? String(info.num_threads) : "—"],
          ["Verified against", selected ? mono(selected.sha256) : "—"],
          ["Downloaded from", selected ? mono(selected.url) : "—"],
        ]}
      />
    </Group>
  );
}
