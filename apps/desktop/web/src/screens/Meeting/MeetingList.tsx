// The stored meetings under the start controls: recents, a search over every transcript line, and
// deletion after confirmation.
import { useEffect, useRef, useState } from "react";
import { logFailure, meetingApi } from "../../api/client";
import type { TranscriptSearchHit } from "../../api/commands";
import { Badge, Banner, Button, EmptyState, ListRow } from "../../components/ui";
import { formatClock, formatTimestamp } from "../../lib/format";
import { meetingSummary, meetingTitle, type MeetingRow } from "../../lib/meeting";
import { DeleteMeetingDialog, MEETING_NOT_DELETED } from "./MeetingDetail";

export const SEARCH_DEBOUNCE_MS = 250;

export function MeetingList({
  rows,
  failed = false,
  onOpen,
  onRowsChanged,
}: {
  rows: MeetingRow[] | null;
  /** The listing failed: said so with a way to read it again, never shown as "no meetings". */
  failed?: boolean;
  onOpen: (id: number, segment: number | null) => void;
  onRowsChanged: () => void;
}) {
  const [query, setQuery] = useState("");
  // null while nothing is asked or the answer is on its way; "failed" when the search could not run.
  const [hits, setHits] = useState<TranscriptSearchHit[] | "failed" | null>(null);
  const [confirming, setConfirming] = useState<MeetingRow | null>(null);
  const [deleteFailed, setDeleteFailed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const generation = useRef(0);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const change = (text: string) => {
    setQuery(text);
    if (timer.current) clearTimeout(timer.current);
    const mine = ++generation.current;
    setHits(null);
    if (text.trim() === "") return;
    timer.current = setTimeout(() => {
      meetingApi.search(text, null).then(
        (h) => mine === generation.current && setHits(h),
        (e) => {
          logFailure("search-meetings", e);
          if (mine === generation.current) setHits("failed");
        },
      );
    }, SEARCH_DEBOUNCE_MS);
  };
  if (failed)
    return (
      <EmptyState
        icon="record"
        headline="Your meetings could not be read"
        description="They are still stored. Try again in a moment."
      >
        <Button onClick={onRowsChanged}>Try again</Button>
      </EmptyState>
    );
  if (rows === null) return null;
  if (rows.length === 0)
    return (
      <EmptyState icon="record" headline="No meetings yet" description="Start one to record both sides of the call." />
    );
  const searching = query.trim() !== "";
  const heading = searching ? "Matching lines" : "Recents";
  return (
    <section className="meeting-list" aria-labelledby="meeting-list-heading">
      <header className="meeting-list__header">
        <h2 id="meeting-list-heading" className="type-subhead">
          {heading}
        </h2>
        <input
          type="search"
          className="text-input meeting-list__search"
          placeholder="Search your meetings"
          aria-label="Search your meetings"
          value={query}
          onChange={(e) => change(e.target.value)}
        />
      </header>
      {deleteFailed && <Banner tone="danger">{MEETING_NOT_DELETED}</Banner>}
      {!searching ? (
        <ul className="meeting-list__rows">
          {rows.map((r) => (
            <ListRow key={r.id} label={meetingTitle(r.title)} text="" onDelete={() => setConfirming(r)}>
              <button type="button" className="meeting-list__open" onClick={() => onOpen(r.id, null)}>
                <span className="type-label">
                  {meetingTitle(r.title)}
                  {r.state === "failed" && (
                    <Badge tone="danger" className="meeting-list__badge">
                      Interrupted
                    </Badge>
                  )}
                </span>
                <span className="type-body meeting-list__summary">{meetingSummary(r)}</span>
              </button>
            </ListRow>
          ))}
        </ul>
      ) : hits === null ? null : hits === "failed" ? (
        <div className="meeting-list__none">
          <p className="type-body">The transcripts could not be searched.</p>
          <Button onClick={() => change(query)}>Try again</Button>
        </div>
      ) : hits.length === 0 ? (
        <p className="type-body meeting-list__none">Nothing in any transcript matches that.</p>
      ) : (
        <ul className="meeting-list__hits">
          {hits.map((h) => (
            <li key={`${h.meeting_id}-${h.segment.id}`}>
              <button type="button" className="meeting-list__hit" onClick={() => onOpen(h.meeting_id, h.segment.id)}>
                <span className="type-body meeting-list__summary">
                  {meetingTitle(h.meeting_title)} · {formatTimestamp(h.started_at)} · {formatClock(h.segment.start_ms)}
                </span>
                <span className="type-body">{h.segment.text}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      <DeleteMeetingDialog
        title={confirming?.title ?? ""}
        open={confirming !== null}
        onClose={() => setConfirming(null)}
        onConfirm={() => {
          const r = confirming!;
          setConfirming(null);
          setDeleteFailed(false);
          meetingApi.remove(r.id).then(onRowsChanged, (e) => {
            logFailure("delete-meeting", e);
            setDeleteFailed(true);
          });
        }}
      />
    </section>
  );
}
