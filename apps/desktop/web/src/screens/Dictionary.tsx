// The Dictionary screen: the user's preferred spellings, listed, searched, sorted, added, edited,
// switched off and deleted (after a question). Every change goes to the backend at once.
import { useCallback, useEffect, useRef, useState } from "react";
import { invokeCommand, logFailure } from "../api/client";
import { termTaken } from "../lib/records";
import { Icon } from "../components/Icon";
import {
  Banner,
  Button,
  EmptyState,
  HeroCard,
  IconButton,
  ListRow,
  Modal,
  PageHeader,
  Tabs,
  Toggle,
} from "../components/ui";
import { useKeptFocus } from "../components/useKeptFocus";
import { DeleteQuestion } from "../components/DeleteQuestion";

export type DictionaryEntry = {
  id: number;
  spoken: string;
  written: string;
  correction: boolean;
  enabled: boolean;
  updated_at: string;
};
type Working = { id: number | null; spoken: string; written: string; correction: boolean; enabled: boolean };

const NEW_COPY: Working = { id: null, spoken: "", written: "", correction: false, enabled: true };

export const displayText = (e: Pick<DictionaryEntry, "spoken" | "written" | "correction">) =>
  e.correction ? `${e.spoken} → ${e.written}` : e.written;

export function visibleTerms(
  entries: DictionaryEntry[],
  sort: "alphabetical" | "recent",
  search: string,
): DictionaryEntry[] {
  const sorted = [...entries].sort((a, b) =>
    sort === "alphabetical"
      ? displayText(a).localeCompare(displayText(b))
      : a.updated_at < b.updated_at
        ? 1
        : a.updated_at > b.updated_at
          ? -1
          : 0,
  );
  const q = search.trim().toLowerCase();
  return q === "" ? sorted : sorted.filter((e) => `${e.spoken} ${e.written}`.toLowerCase().includes(q));
}

export function DictionaryScreen() {
  const [entries, setEntries] = useState<DictionaryEntry[] | null>(null);
  const kept = useKeptFocus(".list-row", ".records__list");
  const [listError, setListError] = useState<string | null>(null);
  const [tab, setTab] = useState("all");
  const [sort, setSort] = useState<"alphabetical" | "recent">("alphabetical");
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [working, setWorking] = useState<Working | null>(null);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState<DictionaryEntry | null>(null);
  const opener = useRef<HTMLElement | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const writtenBox = useRef<HTMLInputElement>(null);
  const live = useRef(true);

  const read = useCallback(() => {
    invokeCommand("list_dictionary").then(
      (list) => {
        if (!live.current) return;
        setEntries(Array.isArray(list) ? list : []);
        setListError(null);
      },
      (e) => {
        logFailure("list-dictionary", e);
        if (!live.current) return;
        setEntries([]);
        setListError("The dictionary could not be read.");
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    read();
    return () => {
      live.current = false;
    };
  }, [read]);

  useEffect(() => {
    if (searchOpen) searchBox.current?.focus();
  }, [searchOpen]);

  const openEditor = (copy: Working) => {
    opener.current = document.activeElement as HTMLElement | null;
    setEditorError(null);
    setWorking(copy);
    requestAnimationFrame(() => writtenBox.current?.focus());
  };
  const closeEditor = () => {
    setWorking(null);
    setEditorError(null);
    opener.current?.focus?.();
  };

  const spokenOf = (w: Working) => (w.correction ? w.spoken : w.written).trim();
  const canSave = !!working && !saving && working.written.trim() !== "" && spokenOf(working) !== "";

  const save = () => {
    if (!working || saving || !canSave) return;
    const w = working;
    // A new term whose spoken form is listed already would overwrite that term.
    const taken = termTaken(entries ?? [], spokenOf(w), w.id);
    if (taken) {
      setEditorError(
        `“${spokenOf(w)}” is in the dictionary already, as ${displayText(taken)}. Edit that term instead.`,
      );
      return;
    }
    setSaving(true);
    invokeCommand("save_dictionary_entry", {
      id: w.id,
      spoken: spokenOf(w),
      written: w.written.trim(),
      enabled: w.enabled,
    }).then(
      (stored) => {
        if (!live.current) return;
        setSaving(false);
        if (stored === null) setEditorError("That term is no longer in the dictionary.");
        else closeEditor();
        read();
      },
      (e) => {
        logFailure("save-dictionary-entry", e);
        if (!live.current) return;
        setSaving(false);
        setEditorError(typeof e === "string" ? e : "That term could not be saved.");
      },
    );
  };

  // Delete asks first, as on every screen that deletes.
  const askDelete = (entry: DictionaryEntry) => {
    kept.keep();
    setConfirming(entry);
  };

  const remove = (entry: DictionaryEntry) => {
    setConfirming(null);
    setEntries((list) => (list ?? []).filter((e) => e.id !== entry.id));
    invokeCommand("delete_dictionary_entry", { id: entry.id }).then(
      () => read(),
      (e) => {
        logFailure("delete-dictionary-entry", e);
        if (live.current) setListError("That term could not be deleted.");
        read();
      },
    );
  };

  const visible = entries ? visibleTerms(entries, sort, search) : [];
  const onEnter = (e: React.KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      save();
    }
  };

  return (
    <>
      <PageHeader
        title="Dictionary"
        action={
          <Button variant="primary" onClick={() => openEditor(NEW_COPY)}>
            Add new
          </Button>
        }
      />
      <div className="records__tools">
        <Tabs
          aria-label="Which terms to show"
          items={[
            { value: "all", label: "All" },
            { value: "personal", label: "Personal" },
          ]}
          value={tab}
          onValueChange={setTab}
        />
        <div className="records__buttons">
          <IconButton
            icon="search"
            label={searchOpen ? "Hide the search box" : "Search terms"}
            onClick={() => {
              if (searchOpen) setSearch("");
              setSearchOpen(!searchOpen);
            }}
          />
          <IconButton
            icon="sliders"
            label={
              sort === "alphabetical"
                ? "Sorted alphabetically. Sort by most recently changed instead"
                : "Sorted by most recently changed. Sort alphabetically instead"
            }
            onClick={() => setSort(sort === "alphabetical" ? "recent" : "alphabetical")}
          />
          <IconButton icon="arrow-up" label="Reload the dictionary" onClick={read} />
        </div>
      </div>
      {searchOpen && (
        <input
          ref={searchBox}
          type="search"
          className="text-input records__search"
          placeholder="Search terms"
          aria-label="Search terms"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") {
              e.preventDefault();
              setSearch("");
              setSearchOpen(false);
            }
          }}
        />
      )}
      <HeroCard
        className="records__hero"
        headline={
          <>
            Kivo spells the way <em>you</em> do.
          </>
        }
        body="Add the names and jargon you say every day."
        actionLabel="Add a term"
        onAction={() => openEditor(NEW_COPY)}
      />
      {listError && <Banner tone="danger">{listError}</Banner>}
      {entries !== null &&
        (visible.length === 0 ? (
          entries.length === 0 ? (
            <EmptyState icon="dictionary" headline="No terms yet" description="Add a word Kivo keeps getting wrong." />
          ) : (
            <EmptyState headline="No terms match that search" />
          )
        ) : (
          <ul className="records__list" aria-label="Dictionary terms">
            {visible.map((entry) => {
              const label = displayText(entry);
              return (
                <ListRow
                  key={entry.id}
                  label={label}
                  muted={!entry.enabled}
                  onEdit={() => openEditor({ ...entry })}
                  onDelete={() => askDelete(entry)}
                >
                  {!entry.enabled && <span className="sr-only"> — switched off</span>}
                </ListRow>
              );
            })}
          </ul>
        ))}
      <Modal
        open={working !== null}
        title={working?.id === null ? "Add to vocabulary" : "Edit term"}
        onClose={closeEditor}
        footer={
          <>
            <Button onClick={closeEditor}>Cancel</Button>
            <Button variant="primary" disabled={!canSave} onClick={save}>
              {working?.id === null ? "Add word" : "Save"}
            </Button>
          </>
        }
      >
        {working && (
          <div className="records__editor">
            <div className="records__switch">
              <Toggle
                checked={working.correction}
                aria-label="Correct a misspelling"
                onCheckedChange={(on) =>
                  setWorking((w) =>
                    w ? { ...w, correction: on, spoken: on && w.spoken === "" ? w.written : w.spoken } : w,
                  )
                }
              />
              <span className="type-label">Correct a misspelling</span>
              <span className="records__info" title="On, you give what Kivo hears and what it should type.">
                <Icon name="info" size={16} />
                <span className="sr-only">On, you give what Kivo hears and what it should type.</span>
              </span>
            </div>
            <div className="records__switch">
              <Toggle
                checked={working.enabled}
                aria-label="Use in dictation"
                onCheckedChange={(on) => setWorking((w) => (w ? { ...w, enabled: on } : w))}
              />
              <span className="type-label">Use in dictation</span>
              <span className="records__info" title="Off keeps the term but stops applying it.">
                <Icon name="info" size={16} />
                <span className="sr-only">Off keeps the term but stops applying it.</span>
              </span>
            </div>
            {working.correction && (
              <input
                className="text-input"
                placeholder="What Kivo hears"
                aria-label="What Kivo hears"
                value={working.spoken}
                onChange={(e) => setWorking((w) => (w ? { ...w, spoken: e.target.value } : w))}
                onKeyDown={onEnter}
              />
            )}
            <input
              ref={writtenBox}
              className="text-input"
              placeholder={working.correction ? "How it should be written" : "Add a new word"}
              aria-label={working.correction ? "How it should be written" : "The word to add"}
              value={working.written}
              onChange={(e) => setWorking((w) => (w ? { ...w, written: e.target.value } : w))}
              onKeyDown={onEnter}
            />
            {editorError && (
              <p role="alert" className="records__error type-body">
                {editorError}
              </p>
            )}
          </div>
        )}
      </Modal>
      <DeleteQuestion
        open={confirming !== null}
        title="Delete this term?"
        onCancel={() => {
          kept.forget();
          setConfirming(null);
        }}
        onDelete={() => confirming && remove(confirming)}
      >
        {confirming &&
          `“${displayText(confirming)}” will no longer be applied to your dictations. This cannot be undone.`}
      </DeleteQuestion>
    </>
  );
}
