// The Dictation screen: the greeting with the push-to-talk key, the stored dictations newest first
// (search, windowed paging, playback, copy, delete, live updates), the totals and the Voice Profile.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { Banner, Button, Chip, EmptyState, HeroCard } from "../../components/ui";
import { DeleteQuestion } from "../../components/DeleteQuestion";
import { SpeechModelNotice } from "../../components/SpeechModelBanner";
import { navigate } from "../../frame/useRoute";
import { keyLabel } from "../../lib/format";
import { pageLink, settingsLink, type PageId } from "../../lib/route";
import { DictationDetail } from "./DictationDetail";
import { DictationHistory } from "./DictationHistory";
import { DictationRail } from "./DictationRail";
import { useCopyText, useDeletion, usePlayback } from "./rowActions";
import { rowLabel } from "./texts";
import { useDictationHistory } from "./useDictationHistory";
import { useDictationStatus, useRefreshCount } from "./useDictationStatus";
import { useRowWindow } from "./useRowWindow";

const HERO_KEY = "kivo.dictation-hero-dismissed";

function readDismissed() {
  try {
    return window.localStorage.getItem(HERO_KEY) === "1";
  } catch {
    return false;
  }
}

export function DictationScreen({
  settingsOpen,
  page = "dictation",
  open,
}: {
  settingsOpen: boolean;
  page?: PageId;
  open?: number;
}) {
  const [refresh, bump] = useRefreshCount(settingsOpen);
  const [dismissed, setDismissed] = useState(readDismissed);
  const listRef = useRef<HTMLUListElement>(null);
  const { binding, displayName, totals, readTotals, loaded, model } = useDictationStatus(refresh);
  const history = useDictationHistory({ refresh, bump, readTotals, listRef });
  const { rows, next, total, search } = history;
  const { first, last, recompute } = useRowWindow(listRef, history.reached);
  const playback = usePlayback();
  const { copied, clipboardRefused, copy } = useCopyText();
  const deletion = useDeletion({
    open,
    onRemoved: (entry, counted) => {
      history.removed(entry, counted);
      readTotals();
    },
  });

  // The window follows whatever moves the list: its rows, and the banners and search above it.
  useLayoutEffect(() => {
    recompute();
  }, [recompute, rows.length, dismissed, loaded, search, next]);

  // A dictation's detail closed gives the keyboard back to that dictation's Open button, not to the
  // page's start (a detail closed by deleting its dictation leaves that to the delete).
  const shown = useRef(open);
  useEffect(() => {
    const was = shown.current;
    shown.current = open;
    if (was === undefined || open !== undefined) return;
    listRef.current
      ?.querySelector<HTMLElement>(`.dictation__row[data-id="${was}"] .list-row__actions button[aria-label^="Open "]`)
      ?.focus();
  }, [open]);

  const dismiss = () => {
    setDismissed(true);
    try {
      window.localStorage.setItem(HERO_KEY, "1");
    } catch {
      // a preference only
    }
  };

  const showHistory = (rows.length > 0 || (totals?.dictations ?? 0) > 0) && (rows.length > 0 || search !== "");
  const now = new Date();
  const opened = open === undefined ? null : (rows.find((r) => r.id === open) ?? null);
  const { confirming } = deletion;

  return (
    <div className="dictation">
      {binding !== null && (
        <p className="dictation__greeting type-heading">
          {displayName === "" ? "Hey there," : `Hey ${displayName},`} get back into the flow with{" "}
          <Chip kind="key">{keyLabel(binding)}</Chip>
        </p>
      )}
      <div className="dictation__columns">
        <div className="dictation__main">
          {history.notSaved && (
            <Banner tone="danger">Your last dictation was typed but could not be saved to history.</Banner>
          )}
          {!dismissed && loaded === true && (
            <HeroCard
              size="compact"
              headline="Try Kivo in another app"
              body="Kivo works anywhere you type."
              actionLabel="Get started"
              onAction={() => navigate(settingsLink(page, "general"))}
              onDismiss={dismiss}
              dismissLabel="Dismiss this tip"
            />
          )}
          {loaded === false && model && (
            // Holding the key types nothing until a speech model is loaded: say so here, where the
            // dictations would appear, and say whether it is on its way.
            <SpeechModelNotice model={model} page={page} />
          )}
          {clipboardRefused && (
            <Banner tone="danger">The clipboard refused it. Selecting the text in the row still works.</Banner>
          )}
          {deletion.notDeleted && <Banner tone="danger">{deletion.notDeleted}</Banner>}
          {history.listFailed ? (
            <EmptyState
              icon="search"
              headline="Your dictations could not be read"
              description="They are still stored. Try again in a moment."
            >
              <Button onClick={bump}>Try again</Button>
            </EmptyState>
          ) : showHistory ? (
            <DictationHistory
              typed={history.typed}
              onType={history.setTyped}
              searching={search !== ""}
              rows={rows}
              total={total}
              more={next !== null}
              first={first}
              last={last}
              listRef={listRef}
              now={now}
              playing={playback.playing}
              copied={copied}
              onPlay={playback.play}
              onCopy={copy}
              onDelete={deletion.ask}
            />
          ) : (
            <EmptyState icon="search" headline="No dictations yet" description="Your dictations appear here." />
          )}
        </div>
        <DictationRail totals={totals} />
      </div>
      {opened && (
        <DictationDetail
          entry={opened}
          now={now}
          copied={copied === opened.id}
          onCopy={() => copy(opened)}
          onDelete={() => deletion.ask(opened)}
          onClose={() => navigate(pageLink("dictation"))}
        />
      )}
      <DeleteQuestion
        open={confirming !== null}
        title="Delete this dictation?"
        onCancel={deletion.cancel}
        onDelete={() => confirming && deletion.remove(confirming)}
      >
        {confirming &&
          `“${rowLabel(confirming.text)}” will be removed from your history${confirming.audio_file ? " with its recording" : ""}. This cannot be undone.`}
      </DeleteQuestion>
      <audio ref={playback.audioRef} preload="none" hidden onEnded={playback.stopped} onError={playback.stopped} />
    </div>
  );
}
