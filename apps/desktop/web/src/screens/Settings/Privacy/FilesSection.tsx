// Where the data lives on this machine and how large it is.
import { invokeCommand } from "../../../api/client";
import type { HistoryStats } from "../../../api/commands";
import { formatBytesBinary } from "../../../lib/format";
import { Facts, Group } from "../common";
import { useRead } from "./usePrivacyData";

const mono = (t: string | undefined) => (t ? <span className="mono">{t}</span> : "—");

export function FilesSection({ totals }: { totals: HistoryStats | null }) {
  const [paths] = useRead(() => invokeCommand("data_paths"), "data-paths", null);
  return (
    <Group
      title="Files on this machine"
      note="Edit the settings file while the app is closed. It applies at the next launch."
    >
      <Facts
        items={[
          ["Meeting recordings", mono(paths?.meetings)],
          ["Dictation recordings", mono(paths?.dictations)],
          ["Recordings size", totals ? formatBytesBinary(totals.dictation_audio_bytes) : "—"],
          ["Database", mono(paths?.database)],
          ["Database size", totals ? formatBytesBinary(totals.database_bytes) : "—"],
          ["Settings", mono(paths?.config)],
          ["Logs", mono(paths?.logs)],
        ]}
      />
    </Group>
  );
}
