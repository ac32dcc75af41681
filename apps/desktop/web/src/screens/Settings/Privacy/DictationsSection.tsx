// Dictations: context awareness, how long dictations and their recordings are kept, and deleting
// recordings, the learned words or every dictation, each after asking.
import { DeleteQuestion } from "../../../components/DeleteQuestion";
import { Button, Field } from "../../../components/ui";
import { formatBytesBinary } from "../../../lib/format";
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
          <Button
            disabled={!totals || !(totals.dictation_audio_bytes > 0)}
            onClick={() => dispatch({ type: "asked", what: "recordings" })}
          >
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
          <Button
            disabled={!profile || profile.stats.terms === 0 || busy === "profile"}
            onClick={() => dispatch({ type: "asked", what: "profile" })}
          >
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
      <DeleteQuestion
        open={confirm === "recordings"}
        title="Delete every recording?"
        onCancel={() => dispatch({ type: "closed" })}
        onDelete={purgeAudio}
      >
        {totals
          ? `The ${formatBytesBinary(totals.dictation_audio_bytes)} of recordings of your dictations will be removed. Your transcripts stay in the list. This cannot be undone.`
          : "Every recording of your dictations will be removed. Your transcripts stay in the list. This cannot be undone."}
      </DeleteQuestion>
      <DeleteQuestion
        open={confirm === "profile"}
        title="Delete the learned words?"
        onCancel={() => dispatch({ type: "closed" })}
        onDelete={deleteProfile}
      >
        The words Kivo learned from your dictations will be removed, and learning starts again with your next dictation.
        This cannot be undone.
      </DeleteQuestion>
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
