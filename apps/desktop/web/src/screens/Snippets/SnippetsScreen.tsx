// The Snippets screen: spoken triggers and the text typed instead, listed, searched, sorted, added,
// edited and deleted after confirmation.
import { useState } from "react";
import { deleteSnippet, logFailure } from "../../api/client";
import { Button, PageHeader } from "../../components/ui";
import { useKeptFocus } from "../../components/useKeptFocus";
import { DeleteQuestion } from "../../components/DeleteQuestion";
import { SnippetEditor } from "./SnippetEditor";
import { SnippetsHero, useHeroDismissed } from "./SnippetsHero";
import { SnippetsList } from "./SnippetsList";
import { SnippetsTools, type SnippetSort } from "./SnippetsTools";
import { useSnippetEditor } from "./useSnippetEditor";
import { useSnippets } from "./useSnippets";

export type Snippet = { id: number; phrase: string; expansion: string; enabled: boolean; updated_at: string };

export function visibleSnippets(list: Snippet[], sort: SnippetSort, search: string): Snippet[] {
  const q = search.trim().toLowerCase();
  const kept =
    q === ""
      ? [...list]
      : list.filter((s) => s.phrase.toLowerCase().includes(q) || s.expansion.toLowerCase().includes(q));
  if (sort === "recent")
    kept.sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : b.id - a.id));
  return kept;
}

export function SnippetsScreen() {
  const { snippets, setSnippets, failed, read, live } = useSnippets();
  const kept = useKeptFocus(".list-row", ".records__list");
  const [tab, setTab] = useState("all");
  const [sort, setSort] = useState<SnippetSort>("trigger");
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const { dismissed, dismiss } = useHeroDismissed();
  const editor = useSnippetEditor(snippets, setSnippets, read, live);
  const [confirming, setConfirming] = useState<Snippet | null>(null);

  const openNew = () => editor.open({ id: null, phrase: "", expansion: "" });

  const confirmDelete = () => {
    const s = confirming;
    setConfirming(null);
    if (!s) return;
    deleteSnippet(s.id).then(
      () => read(),
      (e) => {
        logFailure("delete-snippet", e);
        read();
      },
    );
  };

  return (
    <>
      <PageHeader
        title="Snippets"
        action={
          <Button variant="primary" onClick={openNew}>
            Add new
          </Button>
        }
      />
      <SnippetsTools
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
      {!dismissed && <SnippetsHero onAdd={openNew} onDismiss={dismiss} />}
      <div role="tabpanel" id="snippets-panel" aria-labelledby={`snippets-tab-${tab}`}>
        <SnippetsList
          snippets={snippets}
          visible={snippets ? visibleSnippets(snippets, sort, search) : []}
          failed={failed}
          search={search}
          offerAdd={dismissed}
          onRetry={read}
          onAdd={openNew}
          onEdit={(s) => editor.open({ id: s.id, phrase: s.phrase, expansion: s.expansion })}
          onDelete={(s) => {
            kept.keep();
            setConfirming(s);
          }}
        />
      </div>
      <SnippetEditor editor={editor} />
      <DeleteQuestion
        open={confirming !== null}
        title="Delete this snippet?"
        onCancel={() => {
          kept.forget();
          setConfirming(null);
        }}
        onDelete={confirmDelete}
      >
        {confirming &&
          `“${confirming.phrase}” will stop expanding on the next dictation, and what it typed is not kept anywhere else.`}
      </DeleteQuestion>
    </>
  );
}
