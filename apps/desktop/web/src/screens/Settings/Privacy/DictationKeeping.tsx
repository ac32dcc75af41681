// The dictations section's switches and keeping times: context awareness, how long dictations are
// kept, whether each is recorded and for how long.
import type { HistoryStats, Settings } from "../../../api/commands";
import { Field, Select, Toggle } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
import { choices, DICTATION_LABELS, RECORDING_LABELS } from "./texts";
import type { useDictationKeeping } from "./useDictationActions";

export function DictationKeeping({
  settings,
  totals,
  keeping: { setContext, keepDictations, keepRecordings },
}: {
  settings: Settings | null;
  totals: HistoryStats | null;
  keeping: ReturnType<typeof useDictationKeeping>;
}) {
  const audioOn = !!settings && settings.dictation_audio_retention !== "never";
  return (
    <>
      <Field label="Context awareness" hint="Record which application you dictated into." disabled={!settings}>
        <Toggle checked={!!settings?.context_awareness} disabled={!settings} onCheckedChange={setContext} />
      </Field>
      <Field
        label="Keep dictations for"
        hint={
          settings?.history_retention === "never"
            ? "Nothing is written down."
            : settings?.history_retention === "forever"
              ? "Kept until you delete them."
              : "Older dictations are deleted."
        }
        disabled={!settings}
      >
        <Select value={settings?.history_retention ?? "30d"} onChange={(e) => keepDictations(e.target.value)}>
          {choices(DICTATION_LABELS, settings?.history_retention).map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </Select>
      </Field>
      <Field
        label="Keep a recording of each dictation"
        hint="Lets you play a dictation back. Your voice stays on this computer."
        disabled={!settings}
      >
        <Toggle checked={audioOn} disabled={!settings} onCheckedChange={(on) => keepRecordings(on ? "7d" : "never")} />
      </Field>
      <Field
        label="Keep recordings for"
        hint={
          totals
            ? `${formatBytesBinary(totals.dictation_audio_bytes)} on this computer right now.`
            : "Recordings are deleted before the transcripts they belong to."
        }
        disabled={!settings || !audioOn}
      >
        <Select value={settings?.dictation_audio_retention ?? "never"} onChange={(e) => keepRecordings(e.target.value)}>
          {choices(RECORDING_LABELS, settings?.dictation_audio_retention, ["7d", "30d", "90d", "forever"]).map(
            ([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ),
          )}
        </Select>
      </Field>
    </>
  );
}
