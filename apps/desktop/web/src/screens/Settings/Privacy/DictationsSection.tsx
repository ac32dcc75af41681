// Dictations: context awareness, how long dictations and their recordings are kept, and deleting
// recordings, the learned words or every dictation.
import { Button, Field } from "../../../components/ui";
import { Group } from "../common";
import { DeleteDictationsDialog } from "./DeleteDictationsDialog";
import { DictationKeeping } from "./DictationKeeping";
import { plural } from "./texts";
import { useDictationDeletes, useDictationKeeping, type DictationsProps } from "./useDictationActions";

export function DictationsSection(props: DictationsProps) {
  const { settings, totals } = props;
  const keeping = useDictationKeeping(props);
  const { profile, confirm, busy, dispatch, purgeAudio, deleteProfile, deleteDictations } = useDictationDeletes(props);

  return (
    <>
      <Group>
        <DictationKeeping settings={settings} totals={totals} keeping={keeping} />
        <Field label="Delete all recordings" hint="Removes every saved recording. Your transcripts stay in the list.">
          <Button disabled={!totals || !(totals.dictation_audio_bytes > 0)} onClick={purgeAudio}>
            Delete recordings
          </Button>
        </Field>
        <Field
          label="Delete learned words"
          hint={
            profile
              ? `${plural(profile.stats.terms, "term", "terms")} across ${plural(profile.stats.classes, "kind", "kinds")} of application.`
              : "The words you often say."
          }
        >
          <Button disabled={!profile || profile.stats.terms === 0 || busy === "profile"} onClick={deleteProfile}>
            {busy === "profile" ? "Deleting…" : "Delete profile"}
          </Button>
        </Field>
        <Field
          label="Delete all dictations"
          hint={totals ? `${totals.dictations} stored right now.` : "Empties the history list."}
        >
          <Button
            disabled={!totals || totals.dictations === 0}
            onClick={() => dispatch({ type: "asked", what: "dictations" })}
          >
            Delete all…
          </Button>
        </Field>
      </Group>
      <DeleteDictationsDialog
        open={confirm === "dictations"}
        busy={busy === "dictations"}
        totals={totals}
        onClose={() => dispatch({ type: "closed" })}
        onConfirm={deleteDictations}
      />
    </>
  );
}
