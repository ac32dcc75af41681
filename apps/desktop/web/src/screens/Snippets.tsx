// The Snippets screen: spoken triggers and the text typed instead, listed, searched, sorted, added,
// edited and deleted after confirmation.
import { useCallback, useEffect, useRef, useState } from "react";
import { addSnippet, deleteSnippet, listSnippets, logFailure, updateSnippet } from "../api/client";
import { snippetTaken } from "../lib/records";
import {
  Button,
  Chip,
  EmptyState,
  Field,
  HeroCard,
  IconButton,
  ListRow,
  Modal,
  PageHeader,
  Tabs,
  TextArea,
  TextInput,
} from "../components/ui";
import { useKeptFocus } from "../components/useKeptFocus";
import { DeleteQuestion } from "../components/DeleteQuestion";

export type Snippet = { id: number; phrase: string; expansion: string; enabled: boolean; updated_at: string };
type Working = { id: number | null; phrase: string; expansion: string };

const HERO_KEY = "kivo.snippets-hero-dismissed";
const EXAMPLES: Array<[string, string]> = [
  ["my sign-off", "Thanks so much — talk tomorrow."],
  ["rewrite prompt", "Rewrite this to be clearer and about half as long."],
  ["stand-up note", "Yesterday: the parser. Today: review. Blockers: none."],
];

export function visibleSnippets(list: Snippet[], sort: "trigger" | "recent", search: string): Snippet[] {
  const q = search.trim().toLowerCase();
  const kept =
    q === ""
      ? [...list]
      : list.filter((s) => s.phrase.toLowerCase().includes(q) || s.expansion.toLowerCase().includes(q));
  if (sort === "recent")
    kept.sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : b.id - a.id));
  return kept;
}

function failureText(e: unknown) {
  const text = typeof e === "string" ? e : e instanceof Error ? e.message : "";
  return text.trim() !== "" ? text : "The snippet could not be saved.";
}

export function SnippetsScreen() {
  const [snippets, setSnippets] = useState<Snippet[] | null>(null);
  const kept = useKeptFocus(".list-row", ".records__list");
  const [failed, setFailed] = useState(false);
  const [tab, setTab] = useState("all");
  const [sort, setSort] = useState<"trigger" | "recent">("trigger");
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [dismissed, setDismissed] = useState(() => {
    try {
      return window.localStorage.getItem(HERO_KEY) === "1";
    } catch {
      return false;
    }
  });
  const [working, setWorking] = useState<Working | null>(null);
  const [saving, setSaving] = useState(false);
  const [editorError, setEditorError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<Snippet | null>(null);
  const live = useRef(true);
  const searchBox = useRef<HTMLInputElement>(null);

  const read = useCallback(() => {
    listSnippets().then(
      (list) => {
        if (!live.current) return;
        setSnippets(Array.isArray(list) ? (list as Snippet[]) : []);
        setFailed(false);
      },
      (e) => {
        logFailure("list-snippets", e);
        if (!live.current) return;
        setSnippets([]);
        setFailed(true);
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

  const openNew = () => {
    setEditorError(null);
    setWorking({ id: null, phrase: "", expansion: "" });
  };
  const close = () => {
    if (saving) return;
    setWorking(null);
    setEditorError(null);
  };
  const canSave = !!working && !saving && working.phrase.trim() !== "" && working.expansion.trim() !== "";

  const save = () => {
    if (!working || saving || !canSave) return;
    const w = working;
    setSaving(true);
    const done = (ok: boolean) => {
      if (!live.current) return;
      setSaving(false);
      if (ok) {
        setWorking(null);
        setEditorError(null);
      }
    };
    const phrase = w.phrase.trim();
    // The store files snippets by trigger: adding one whose trigger another snippet has would replace
    // that snippet's text.
    const taken = snippetTaken(snippets ?? [], phrase, w.id);
    if (taken) {
      done(false);
      setEditorError(`“${taken.phrase}” already types something else. Edit that snippet, or choose another trigger.`);
      return;
    }
    if (w.id === null) {
      addSnippet(phrase, w.expansion).then(
        () => {
          read();
          done(true);
        },
        (e) => {
          logFailure("save-snippet", e);
          done(false);
          if (live.current) setEditorError(failureText(e));
        },
      );
      return;
    }
    updateSnippet(w.id, phrase, w.expansion).then(
      (stored) => {
        read();
        if (stored === null) {
          done(false);
          if (!live.current) return;
          setSnippets((list) => (list ? list.filter((x) => x.id !== w.id) : list));
          setEditorError("That snippet has been deleted. Save it again to add it back.");
          setWorking({ id: null, phrase: w.phrase, expansion: w.expansion });
        } else done(true);
      },
      (e) => {
        logFailure("save-snippet", e);
        done(false);
        if (live.current) setEditorError(failureText(e));
      },
    );
  };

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

  const dismiss = () => {
    setDismissed(true);
    try {
      window.localStorage.setItem(HERO_KEY, "1");
    } catch {
      // a preference only
    }
  };

  const visible = snippets ? visibleSnippets(snippets, sort, search) : [];
  let panel = null;
  if (snippets !== null) {
    if (failed)
      panel = (
        <EmptyState icon="scissors" headline="Snippets could not be read" description="Try again in a moment.">
          <Button onClick={read}>Try again</Button>
        </EmptyState>
      );
    else if (visible.length === 0 && search.trim() === "")
      panel = (
        <EmptyState icon="scissors" headline="No snippets yet" description="Save a phrase and dictate its trigger.">
          {/* While the tip card stands above with its own "Add new snippet", one is enough. */}
          {dismissed && (
            <Button variant="primary" onClick={openNew}>
              Add new snippet
            </Button>
          )}
        </EmptyState>
      );
    else if (visible.length === 0)
      panel = <EmptyState headline="No snippets match" description="Clear the search to see everything." />;
    else
      panel = (
        <ul className="records__list" aria-label="Snippets">
          {visible.map((s) => (
            <ListRow
              key={s.id}
              label={s.phrase}
              text={`${s.phrase} → ${s.expansion}`}
              muted={!s.enabled}
              onEdit={() => {
                setEditorError(null);
                setWorking({ id: s.id, phrase: s.phrase, expansion: s.expansion });
              }}
              onDelete={() => {
                kept.keep();
                setConfirming(s);
              }}
            >
              {!s.enabled && <span className="sr-only"> (switched off)</span>}
            </ListRow>
          ))}
        </ul>
      );
  }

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
      <div className="records__tools">
        <Tabs
          aria-label="Which snippets to show"
          items={[
            { value: "all", label: "All", id: "snippets-tab-all", controls: "snippets-panel" },
            { value: "personal", label: "Personal", id: "snippets-tab-personal", controls: "snippets-panel" },
          ]}
          value={tab}
          onValueChange={setTab}
        />
        <div className="records__buttons">
          {searchOpen && (
            <input
              ref={searchBox}
              type="search"
              className="text-input records__search"
              placeholder="Search snippets"
              aria-label="Search snippets"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          )}
          <IconButton
            icon="search"
            label={searchOpen ? "Close search" : "Search snippets"}
            title={searchOpen ? "Close search" : "Search"}
            onClick={() => {
              if (searchOpen) setSearch("");
              setSearchOpen(!searchOpen);
            }}
          />
          <IconButton
            icon="sliders"
            label={sort === "trigger" ? "Sort by most recently changed" : "Sort by trigger, A to Z"}
            onClick={() => setSort(sort === "trigger" ? "recent" : "trigger")}
          />
          <IconButton icon="arrow-up" label="Reload the stored snippets" title="Reload" onClick={read} />
        </div>
      </div>
      {!dismissed && (
        <HeroCard
          className="records__hero"
          headline={
            <>
              The stuff <em>you</em> shouldn’t have to re-type.
            </>
          }
          body="Save text you type often, then say its trigger."
          actionLabel="Add new snippet"
          onAction={openNew}
          onDismiss={dismiss}
          dismissLabel="Dismiss the snippets hero"
        >
          <ul className="records__examples">
            {EXAMPLES.map(([trigger, expansion]) => (
              <li key={trigger}>
                <Chip kind="key">
                  <em>“{trigger}”</em>
                </Chip>
                <span aria-hidden="true">→</span>
                <Chip kind="key">{expansion}</Chip>
              </li>
            ))}
          </ul>
        </HeroCard>
      )}
      <div role="tabpanel" id="snippets-panel" aria-labelledby={`snippets-tab-${tab}`}>
        {panel}
      </div>
      <Modal
        open={working !== null}
        title={working?.id === null ? "Add a snippet" : "Edit snippet"}
        onClose={close}
        onConfirm={save}
        confirmLabel={saving ? "Saving…" : "Save snippet"}
        confirmDisabled={!canSave}
      >
        {working && (
          <div className="records__editor">
            <Field
              layout="stacked"
              label="Trigger"
              hint="Say this on its own and Kivo types the text below instead."
              error={editorError ?? undefined}
              disabled={saving}
            >
              <TextInput
                placeholder="my sign-off"
                value={working.phrase}
                onChange={(e) => setWorking((w) => (w ? { ...w, phrase: e.target.value } : w))}
              />
            </Field>
            <Field
              layout="stacked"
              label="What it types"
              hint="Typed exactly as written here, line breaks included."
              disabled={saving}
            >
              <TextArea
                rows={4}
                placeholder="Thanks so much — talk tomorrow."
                value={working.expansion}
                onChange={(e) => setWorking((w) => (w ? { ...w, expansion: e.target.value } : w))}
              />
            </Field>
          </div>
        )}
      </Modal>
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
