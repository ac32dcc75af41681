// Where the data lives on this machine and how large it is.
import { invokeCommand } from "../../../api/client";
import { formatBytesBinary } from "../../../lib/format";
import { Facts, Group } from "../common";
import { useRead } from "./usePrivacyData";

type Paths = { meetings?: string; dictations?: string; database?: string; config?: string; logs?: string };

const mono = (t: string | undefined) => (t ? <span className="mono">{t}</span> : "—");

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- the backend's records arrive as untyped JSON and are read field by field
export function FilesSection({ totals }: { totals: any }) {
  const [paths] = useRead<Paths | null>(() => invokeCommand("data_paths"), "data-paths", null);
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
