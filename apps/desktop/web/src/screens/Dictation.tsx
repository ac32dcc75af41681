// The Dictation screen: the greeting with the push-to-talk key, the stored dictations newest first
// (search, windowed paging, playback, copy, delete, live updates), the totals and the Voice Profile.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  deleteHistoryEntry,
  dictationMediaUrl,
  errorText,
  historyStats,
  invokeCommand,
  listHistory,
  logFailure,
  modelInfo,
  subscribeWhileMounted,
} from "../api/client";
import { Banner, Button, Chip, EmptyState, HeroCard, ListRow, Modal, StatTile } from "../components/ui";
import { navigate } from "../frame/useRoute";
import { formatMoment, formatNearDate, keyLabel, parseDbTimestamp } from "../lib/format";
import { openLink, pageLink, settingsLink, type PageId } from "../lib/route";
import { SETTING_UP, speechModelSentence, type SpeechModelStatus } from "../lib/models";
import { useKeptFocus } from "../components/useKeptFocus";
import { DeleteQuestion } from "../components/DeleteQuestion";
import type { HistoryEntry, HistoryStats as Totals } from "../api/commands";

export const ROW_HEIGHT = 53;
const OVERSCAN = 6;
const DEBOUNCE_MS = 180;
const COPIED_MS = 1200;
export const UNLOCK_WORDS = 2000;
const HERO_KEY = "kivo.dictation-hero-dismissed";
const DASH = "–";

// What the person reads when a delete is refused: the program's own sentence (which says what was
// kept), as a sentence.
export function deletionFailureText(error: unknown): string {
  const why = errorText(error, "the dictation could not be deleted").trim();
  const sentence = why.charAt(0).toUpperCase() + why.slice(1);
  return /[.!?]$/.test(sentence) ? sentence : `${sentence}.`;
}

export function rowLabel(text: string): string {
  if (text.length <= 80) return text;
  return `${text.slice(0, 79).trimEnd()}…`;
}

export function remainingText(r: number): string {
  if (r < 1000) return r.toLocaleString();
  const k = Math.round((r / 1000) * 10) / 10;
  return `${Number.isInteger(k) ? k.toFixed(0) : k.toFixed(1)}K`;
}

export function wpmDelta(wpm: number | null, trailing: number | null): { text: string; title: string } | null {
  if (wpm === null || trailing === null || !(trailing > 0)) return null;
  const p = Math.floor(((wpm - trailing) / trailing) * 100 + 0.5);
  return {
    text: p > 0 ? `+${p}% vs 30d` : `${p}% vs 30d`,
    title: `${Math.round(wpm)} words per minute all time, against ${Math.round(trailing)} over the last thirty days.`,
  };
}

export function countText(total: number, searching: boolean): string {
  const one = total === 1;
  return `${total.toLocaleString()} ${searching ? (one ? "match" : "matches") : one ? "dictation" : "dictations"}`;
}

function rowDate(stamp: string, now: Date): { short: string; full: string } {
  const t = parseDbTimestamp(stamp);
  if (Number.isNaN(t)) return { short: stamp, full: stamp };
  return { short: formatNearDate(t, now), full: formatMoment(t, { year: true }) };
}

function scrollParent(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === "auto" || o === "scroll") return p;
  }
  return null;
}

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
  const [binding, setBinding] = useState<string | null>(null);
  const [displayName, setDisplayName] = useState("");
  const [totals, setTotals] = useState<Totals | null>(null);
  const [rows, setRows] = useState<HistoryEntry[]>([]);
  const [next, setNext] = useState<number | null>(null);
  const [total, setTotal] = useState(0);
  const [typed, setTyped] = useState("");
  const [search, setSearch] = useState("");
  const [dismissed, setDismissed] = useState(readDismissed);
  const [loaded, setLoaded] = useState<boolean | null>(null);
  const [model, setModel] = useState<SpeechModelStatus | null>(null);
  const [windowRange, setWindowRange] = useState({ first: 0, last: 0 });
  const [refresh, setRefresh] = useState(0);
  const [notSaved, setNotSaved] = useState(false);
  const [listFailed, setListFailed] = useState(false);
  const [playing, setPlaying] = useState<number | null>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const [clipboardRefused, setClipboardRefused] = useState(false);
  const [notDeleted, setNotDeleted] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<HistoryEntry | null>(null);
  const kept = useKeptFocus(".dictation__row", ".dictation__list");
  const listRef = useRef<HTMLUListElement>(null);
  const audioRef = useRef<HTMLAudioElement>(null);
  const generation = useRef(0);
  const moreInFlight = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const state = useRef({ rows, next, search });
  state.current = { rows, next, search };
  const wasSettingsOpen = useRef(settingsOpen);

  // A closing Settings dialog refreshes the page.
  useEffect(() => {
    if (wasSettingsOpen.current && !settingsOpen) setRefresh((n) => n + 1);
    wasSettingsOpen.current = settingsOpen;
  }, [settingsOpen]);

  useEffect(() => {
    let live = true;
    invokeCommand("app_info").then(
      (i) => live && setDisplayName(i?.display_name ?? ""),
      (e) => logFailure("app-info", e),
    );
    modelInfo().then(
      (m) => {
        if (!live) return;
        setLoaded(m.status.loaded);
        setModel(m.status);
      },
      (e) => {
        logFailure("dictation-model-info", e);
        if (live) setLoaded(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const readTotals = useCallback(() => {
    historyStats().then(
      (t) => setTotals(t),
      (e) => logFailure("history-stats", e),
    );
  }, []);

  useEffect(() => {
    let live = true;
    readTotals();
    invokeCommand("get_binding").then(
      (b) => live && setBinding(b?.current ?? "right-ctrl"),
      (e) => {
        logFailure("get-binding", e);
        if (live) setBinding("right-ctrl");
      },
    );
    return () => {
      live = false;
    };
  }, [refresh, readTotals]);

  // The first page, for the search in force.
  useEffect(() => {
    const gen = ++generation.current;
    moreInFlight.current = false;
    listHistory(search, null, null).then(
      (page) => {
        if (gen !== generation.current) return;
        setListFailed(false);
        setRows(page.items ?? []);
        setNext(page.next ?? null);
        setTotal(page.total ?? 0);
      },
      (e) => {
        if (gen !== generation.current) return;
        logFailure("list-history", e);
        setListFailed(true);
        setRows([]);
        setNext(null);
        setTotal(0);
      },
    );
  }, [search, refresh]);

  // The search in force follows the box after a pause.
  useEffect(() => {
    const t = setTimeout(() => setSearch(typed.trim()), DEBOUNCE_MS);
    return () => clearTimeout(t);
  }, [typed]);

  const loadMore = useCallback(() => {
    const { next: before, search: query } = state.current;
    if (moreInFlight.current || before === null) return;
    moreInFlight.current = true;
    const gen = generation.current;
    listHistory(query, before, null).then(
      (page) => {
        moreInFlight.current = false;
        if (gen !== generation.current || query !== state.current.search) return;
        setRows((r) => [...r, ...(page.items ?? [])]);
        setNext(page.next ?? null);
        setTotal(page.total ?? 0);
      },
      (e) => {
        moreInFlight.current = false;
        logFailure("list-history", e);
      },
    );
  }, []);

  // Live updates.
  useEffect(() => {
    const stops = [
      subscribeWhileMounted<HistoryEntry>(
        "kivo://history",
        (entry) => {
          readTotals();
          if (state.current.search !== "") {
            setRefresh((n) => n + 1);
            return;
          }
          setNotSaved(false);
          if (state.current.rows[0]?.id === entry.id) return;
          setRows((r) => (r[0]?.id === entry.id ? r : [entry, ...r]));
          setTotal((t) => t + 1);
          const scroller = scrollParent(listRef.current);
          if (scroller && scroller.scrollTop > 0) scroller.scrollTop += ROW_HEIGHT;
        },
        "history-listen",
      ),
      subscribeWhileMounted("kivo://history-error", () => setNotSaved(true), "history-error-listen"),
      subscribeWhileMounted<SpeechModelStatus>(
        "kivo://model",
        (s) => {
          setLoaded(!!s?.loaded);
          if (s) setModel(s);
        },
        "dictation-model-events",
      ),
    ];
    return () => stops.forEach((s) => s());
  }, [readTotals]);

  // The rendered window of rows.
  const recompute = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    const scroller = scrollParent(list);
    const top = scroller ? scroller.getBoundingClientRect().top : 0;
    const height = scroller ? scroller.clientHeight : window.innerHeight;
    const d = top - list.getBoundingClientRect().top;
    const first = Math.max(0, Math.floor(d / ROW_HEIGHT) - OVERSCAN);
    const last = Math.max(first, Math.ceil((d + height) / ROW_HEIGHT) + OVERSCAN);
    setWindowRange((w) => (w.first === first && w.last === last ? w : { first, last }));
    if (state.current.next !== null && last >= state.current.rows.length - OVERSCAN) loadMore();
  }, [loadMore]);

  useLayoutEffect(() => {
    recompute();
  }, [recompute, rows.length, dismissed, loaded, search, next]);
  useEffect(() => {
    window.addEventListener("scroll", recompute, true);
    window.addEventListener("resize", recompute);
    return () => {
      window.removeEventListener("scroll", recompute, true);
      window.removeEventListener("resize", recompute);
    };
  }, [recompute]);

  useEffect(
    () => () => {
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
    },
    [],
  );

  const play = (entry: HistoryEntry) => {
    const audio = audioRef.current;
    if (!audio || !entry.audio_file) return;
    if (playing === entry.id) {
      audio.pause();
      setPlaying(null);
      return;
    }
    audio.pause();
    dictationMediaUrl(entry.audio_file).then(
      (url) => {
        audio.src = url;
        setPlaying(entry.id);
        audio.play().catch((e: unknown) => {
          logFailure("play-dictation", e);
          setPlaying(null);
        });
      },
      (e) => {
        logFailure("play-dictation", e);
        setPlaying(null);
      },
    );
  };

  const copy = (entry: HistoryEntry) => {
    setClipboardRefused(false);
    if (!navigator.clipboard?.writeText) {
      setClipboardRefused(true);
      return;
    }
    navigator.clipboard.writeText(entry.text).then(
      () => {
        setCopied(entry.id);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(null), COPIED_MS);
      },
      () => setClipboardRefused(true),
    );
  };

  // Delete asks first, as every screen that deletes does: a slip (or a double click while the next
  // row moves up under the pointer) removes nothing.
  const askDelete = (entry: HistoryEntry) => {
    kept.keep();
    setConfirming(entry);
  };

  const remove = (entry: HistoryEntry) => {
    setConfirming(null);
    setNotDeleted(null);
    deleteHistoryEntry(entry.id).then(
      (removed) => {
        if (open === entry.id) navigate(pageLink("dictation"));
        setRows((r) => r.filter((x) => x.id !== entry.id));
        if (removed === true) setTotal((t) => Math.max(0, t - 1));
        readTotals();
      },
      (e) => {
        logFailure("delete-history-entry", e);
        kept.forget();
        setNotDeleted(deletionFailureText(e));
      },
    );
  };

  const dismiss = () => {
    setDismissed(true);
    try {
      window.localStorage.setItem(HERO_KEY, "1");
    } catch {
      // a preference only
    }
  };

  const words = totals?.words ?? 0;
  const remaining = Math.max(0, UNLOCK_WORDS - words);
  const delta = totals ? wpmDelta(totals.wpm, totals.wpm_trailing_30d) : null;
  const showHistory = (rows.length > 0 || (totals?.dictations ?? 0) > 0) && (rows.length > 0 || search !== "");
  const now = new Date();
  const { first, last } = windowRange;
  const shown = rows.slice(first, Math.min(last, rows.length));
  const opened = open === undefined ? null : (rows.find((r) => r.id === open) ?? null);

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
          {notSaved && <Banner tone="danger">Your last dictation was typed but could not be saved to history.</Banner>}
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
            <Banner
              tone={SETTING_UP.has(model.phase) ? "info" : "warn"}
              title={SETTING_UP.has(model.phase) ? "The speech model is on its way" : "Dictation cannot work yet"}
              actions={
                <Button size="small" onClick={() => navigate(settingsLink(page, "model"))}>
                  Model settings
                </Button>
              }
            >
              {speechModelSentence(model)}
            </Banner>
          )}
          {clipboardRefused && (
            <Banner tone="danger">The clipboard refused it. Selecting the text in the row still works.</Banner>
          )}
          {notDeleted && <Banner tone="danger">{notDeleted}</Banner>}
          {listFailed ? (
            <EmptyState
              icon="search"
              headline="Your dictations could not be read"
              description="They are still stored. Try again in a moment."
            >
              <Button onClick={() => setRefresh((n) => n + 1)}>Try again</Button>
            </EmptyState>
          ) : showHistory ? (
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
                  onChange={(e) => setTyped(e.target.value)}
                />
                <span className="dictation__count type-body tabular" data-testid="dictation-count">
                  {countText(total, search !== "")}
                </span>
              </div>
              {rows.length === 0 ? (
                <EmptyState headline="Nothing matches that search." />
              ) : (
                <>
                  <ul
                    ref={listRef}
                    className="dictation__list"
                    style={{ height: Math.max(rows.length, total) * ROW_HEIGHT }}
                  >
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
                          onPlay={entry.audio_file ? () => play(entry) : undefined}
                          playing={playing === entry.id}
                          onCopy={() => copy(entry)}
                          copied={copied === entry.id}
                          onDelete={() => askDelete(entry)}
                          onOpen={() => navigate(openLink("dictation", entry.id))}
                        >
                          <span className="dictation__meta type-body">
                            {entry.target_app ?? "Unknown app"} · <time title={date.full}>{date.short}</time>
                          </span>
                        </ListRow>
                      );
                    })}
                  </ul>
                  {next !== null && <p className="dictation__more type-body">Loading more</p>}
                </>
              )}
            </section>
          ) : (
            <EmptyState icon="search" headline="No dictations yet" description="Your dictations appear here." />
          )}
        </div>
        <aside className="dictation__rail">
          <section aria-label="Your dictation totals" className="dictation__totals">
            <StatTile layout="inline" value={totals ? totals.words.toLocaleString() : DASH} label="words stored" />
            <StatTile
              layout="inline"
              value={totals ? (totals.wpm === null ? DASH : Math.round(totals.wpm).toLocaleString()) : DASH}
              label="wpm"
              breakdown={
                delta && (
                  <span className="dictation__delta type-micro" title={delta.title}>
                    {delta.text}
                  </span>
                )
              }
            />
            <StatTile layout="inline" value={totals ? totals.day_streak.toLocaleString() : DASH} label="day streak" />
          </section>
          <section className="dictation__voice">
            <h2 className="type-label">Your Voice Profile</h2>
            <p className="type-body dictation__note">
              {remaining > 0 ? "Kivo learns the words you keep fixing." : "Kivo has learned the words you keep fixing."}
            </p>
            <div className="dictation__progress">
              <div
                role="progressbar"
                aria-label="Words dictated towards your Voice Profile"
                aria-valuemin={0}
                aria-valuemax={UNLOCK_WORDS}
                aria-valuenow={Math.min(words, UNLOCK_WORDS)}
                className="dictation__bar"
              >
                <span style={{ width: `${Math.min(100, (words / UNLOCK_WORDS) * 100)}%` }} />
              </div>
              <span className="type-micro">
                {remaining > 0 ? `Unlocks in ${remainingText(remaining)} words` : "Unlocked"}
              </span>
            </div>
            {remaining === 0 && (
              <Button size="small" onClick={() => navigate(pageLink("insights"))}>
                See your voice
              </Button>
            )}
          </section>
        </aside>
      </div>
      {opened && (
        <DictationDetail
          entry={opened}
          now={now}
          copied={copied === opened.id}
          onCopy={() => copy(opened)}
          onDelete={() => askDelete(opened)}
          onClose={() => navigate(pageLink("dictation"))}
        />
      )}
      <DeleteQuestion
        open={confirming !== null}
        title="Delete this dictation?"
        onCancel={() => {
          kept.forget();
          setConfirming(null);
        }}
        onDelete={() => confirming && remove(confirming)}
      >
        {confirming &&
          `“${rowLabel(confirming.text)}” will be removed from your history${confirming.audio_file ? " with its recording" : ""}. This cannot be undone.`}
      </DeleteQuestion>
      <audio ref={audioRef} preload="none" hidden onEnded={() => setPlaying(null)} onError={() => setPlaying(null)} />
    </div>
  );
}

// One dictation read whole: the text the row cuts to a line, with where it went and when.
function DictationDetail({
  entry,
  now,
  copied,
  onCopy,
  onDelete,
  onClose,
}: {
  entry: HistoryEntry;
  now: Date;
  copied: boolean;
  onCopy: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const date = rowDate(entry.created_at, now);
  // The dialog opens with the focus on Close (not on its first button, Delete); the dialog's own
  // effect, which shows it, has run by the time this one does.
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => close.current?.focus(), []);
  return (
    <Modal
      open
      size="medium"
      title="Dictation"
      onClose={onClose}
      footer={
        <>
          <Button variant="ghost" onClick={onDelete}>
            Delete
          </Button>
          <Button onClick={onCopy}>{copied ? "Copied" : "Copy"}</Button>
          <Button ref={close} variant="primary" onClick={onClose}>
            Close
          </Button>
        </>
      }
    >
      <p className="dictation__meta type-body">
        {entry.target_app ?? "Unknown app"} · <time>{date.full}</time>
      </p>
      <p className="dictation__full selectable type-body">{entry.text}</p>
    </Modal>
  );
}
