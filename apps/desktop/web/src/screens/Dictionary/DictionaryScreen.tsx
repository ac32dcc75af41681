// The Dictionary screen: the user's preferred spellings, listed, searched, sorted, added, edited,
// switched off and deleted (after a question). Every change goes to the backend at once.
import { useState } from "react";
import { invokeCommand, logFailure } from "../../api/client";
import { Banner, Button, EmptyState, HeroCard, ListRow, PageHeader } from "../../components/ui";
import { useKeptFocus } from "../../components/useKeptFocus";
import { DeleteQuestion } from "../../components/DeleteQuestion";
import { DictionaryTools, type TermSort } from "./DictionaryTools";
import { TermEditor } from "./TermEditor";
import { useDictionary } from "./useDictionary";
import { NEW_COPY, useTermEditor } from "./useTermEditor";

export type DictionaryEntry = {
  id: number;
  spoken: string;
  written: string;
  correction: boolean;
  enabled: boolean;
  updated_at: string;
};
export const displayText = (e: Pick<DictionaryEntry, "spoken" | "written" | "correction">) =>
  e.correction ? `${e.spoken} → ${e.written}` : e.written;

export function visibleTerms(entries: DictionaryEntry[], sort: TermSort, search: string): DictionaryEntry[] {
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
  const { entries, setEntries, readFailed, listError, setDeleteError, read, live } = useDictionary();
  const kept = useKeptFocus(".list-row", ".records__list");
  const [tab, setTab] = useState("all");
  const [sort, setSort] = useState<TermSort>("alphabetical");
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const editor = useTermEditor(entries, read, live);
  const { openEditor } = editor;
  const [confirming, setConfirming] = useState<DictionaryEntry | null>(null);

  // Delete asks first, as on every screen that deletes.
  const askDelete = (entry: DictionaryEntry) => {
    kept.keep();
    setConfirming(entry);
  };

  const remove = (entry: DictionaryEntry) => {
    setConfirming(null);
    setDeleteError(null);
    setEntries((list) => (list ?? []).filter((e) => e.id !== entry.id));
    invokeCommand("delete_dictionary_entry", { id: entry.id }).then(
      () => read(),
      (e) => {
        logFailure("delete-dictionary-entry", e);
        if (live.current) setDeleteError("That term could not be deleted.");
        read();
      },
    );
  };

  const visible = entries ? visibleTerms(entries, sort, search) : [];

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
      <DictionaryTools
        tab={tab}
        onTab={setTab}
        searchOpen={searchOpen}
        onSearchOpen={setSearchOpen}
        search={search}
        onSearch={setSearch}
        sort={sort}
        onSort={setSort}
        onReload={read}
      />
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
        !readFailed &&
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
      <TermEditor editor={editor} />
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
