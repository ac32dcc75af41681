// The editor face: one note's title and body, the word count and the save status. The body box
// tells the backend when it has the focus, so that push-to-talk dictation can type into it.
import { setNoteFocus } from "../../api/client";
import { Button, PageHeader } from "../../components/ui";
import { SpeechModelBanner } from "../../components/SpeechModelBanner";
import { counted } from "../../lib/format";
import { STATUS_TEXT, wordCount } from "./texts";
import type { useNoteEditor } from "./useNoteEditor";

export function NoteEditor({ editor }: { editor: ReturnType<typeof useNoteEditor> }) {
  const { title, setTitle, body, setBody, status, bodyBox, leave } = editor;
  return (
    <div className="scratchpad">
      <PageHeader title="Scratchpad" action={<Button onClick={leave}>All notes</Button>} />
      <SpeechModelBanner page="scratchpad" />
      <input
        className="scratchpad__title type-subhead"
        placeholder="Untitled"
        aria-label="Note title"
        value={title}
        onChange={(e) => setTitle(e.target.value)}
      />
      <textarea
        ref={bodyBox}
        className="scratchpad__body type-body selectable"
        placeholder="Hold your push-to-talk key and talk."
        aria-label="Note"
        value={body}
        onChange={(e) => setBody(e.target.value)}
        onFocus={() => void setNoteFocus(true).catch(() => undefined)}
        onBlur={() => void setNoteFocus(false).catch(() => undefined)}
      />
      <p className="scratchpad__footer type-body" data-status={status}>
        <span className="tabular">{counted(wordCount(body), "word", "words", wordCount(body).toLocaleString())}</span> ·{" "}
        <span>{STATUS_TEXT[status]}</span>
      </p>
    </div>
  );
}
