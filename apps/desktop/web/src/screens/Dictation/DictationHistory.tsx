// The list of stored dictations: the search box with its count over the rows, of which only the
// window in view is rendered, each row in its place in the whole list's height.
import type { RefObject } from "react";
import type { HistoryEntry } from "../../api/commands";
import { EmptyState, ListRow } from "../../components/ui";
import { navigate } from "../../frame/useRoute";
import { openLink } from "../../lib/route";
import { countText, rowDate, rowLabel } from "./texts";
import { ROW_HEIGHT } from "./useRowWindow";

export function DictationHistory({
  typed,
  onType,
  searching,
  rows,
  total,
  more,
  first,
  last,
  listRef,
  now,
  playing,
  copied,
  onPlay,
  onCopy,
  onDelete,
}: {
  typed: string;
  onType: (text: string) => void;
  searching: boolean;
  rows: HistoryEntry[];
  total: number;
  more: boolean;
  first: number;
  last: number;
  listRef: RefObject<HTMLUListElement | null>;
  now: Date;
  playing: number | null;
  copied: number | null;
  onPlay: (entry: HistoryEntry) => void;
  onCopy: (entry: HistoryEntry) => void;
  onDelete: (entry: HistoryEntry) => void;
}) {
  const shown = rows.slice(first, Math.min(last, rows.length));
  return (
    <section className="dictation__history">
      <div className="dictation__search">
        <input
          type="search"
          className="text-input"
          placeholder="Search your dictations"
          aria-label="Search your dictations"
          autoComplete="off"
          spellCheck={false}
          value={typed}
          onChange={(e) => onType(e.target.value)}
        />
        <span className="dictation__count type-body tabular" data-testid="dictation-count">
          {countText(total, searching)}
        </span>
      </div>
      {rows.length === 0 ? (
        <EmptyState headline="Nothing matches that search." />
      ) : (
        <>
          <ul ref={listRef} className="dictation__list" style={{ height: Math.max(rows.length, total) * ROW_HEIGHT }}>
            {shown.map((entry, i) => {
              const index = first + i;
              const label = rowLabel(entry.text);
              const date = rowDate(entry.created_at, now);
              return (
                <ListRow
                  key={entry.id}
                  label={label}
                  text={entry.text}
                  className="dictation__row"
                  style={{ top: index * ROW_HEIGHT }}
                  aria-posinset={index + 1}
                  aria-setsize={total}
                  data-id={entry.id}
                  onPlay={entry.audio_file ? () => onPlay(entry) : undefined}
                  playing={playing === entry.id}
                  onCopy={() => onCopy(entry)}
                  copied={copied === entry.id}
                  onDelete={() => onDelete(entry)}
                  onOpen={() => navigate(openLink("dictation", entry.id))}
                >
                  <span className="dictation__meta type-body">
                    {entry.target_app ?? "Unknown app"} · <time title={date.full}>{date.short}</time>
                  </span>
                </ListRow>
              );
            })}
          </ul>
          {more && <p className="dictation__more type-body">Loading more</p>}
        </>
      )}
    </section>
  );
}
