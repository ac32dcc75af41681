// An answer's text as paragraphs and lists, and the line naming what it read.
import { navigate } from "../../frame/useRoute";
import { answerBlocks, readSummary, type ReadItem } from "../../lib/chat";
import { openLink } from "../../lib/route";

export function Answer({ text }: { text: string }) {
  return (
    <div className="chat-answer selectable">
      {answerBlocks(text).map((b, i) =>
        b.kind === "p" ? (
          <p key={i} className="type-body">
            {b.text}
          </p>
        ) : b.kind === "ul" ? (
          <ul key={i}>
            {b.items.map((it, j) => (
              <li key={j} className="type-body">
                {it}
              </li>
            ))}
          </ul>
        ) : (
          <ol key={i}>
            {b.items.map((it, j) => (
              <li key={j} className="type-body">
                {it}
              </li>
            ))}
          </ol>
        ),
      )}
    </div>
  );
}

export function ReadLine({ items }: { items: ReadItem[] }) {
  const shown = items.filter((i) => i.kind !== "overview");
  if (shown.length === 0) return null;
  return (
    <p className="type-body chat-read" title={readSummary(items)}>
      <span className="chat-read__label">Read</span>
      {shown.map((i) => (
        <span key={`${i.kind}-${i.id}`} className="chat-read__item">
          {i.kind === "meeting" ? (
            <>
              <button type="button" className="chat-read__link" onClick={() => navigate(openLink("meeting", i.id))}>
                {i.label}
              </button>
              {i.detail ? ` · ${i.detail}` : ""}
            </>
          ) : i.kind === "note" ? (
            `Note · ${i.label}`
          ) : (
            `Dictation · ${i.label}`
          )}
        </span>
      ))}
    </p>
  );
}
