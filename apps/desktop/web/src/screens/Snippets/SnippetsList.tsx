// What the snippets panel shows: the list, or why it is empty (none yet, none matching, unreadable).
import { Button, EmptyState, ListRow } from "../../components/ui";
import type { Snippet } from "./SnippetsScreen";

export function SnippetsList({
  snippets,
  visible,
  failed,
  search,
  offerAdd,
  onRetry,
  onAdd,
  onEdit,
  onDelete,
}: {
  snippets: Snippet[] | null;
  visible: Snippet[];
  failed: boolean;
  search: string;
  offerAdd: boolean;
  onRetry: () => void;
  onAdd: () => void;
  onEdit: (s: Snippet) => void;
  onDelete: (s: Snippet) => void;
}) {
  if (snippets === null) return null;
  if (failed)
    return (
      <EmptyState icon="scissors" headline="Snippets could not be read" description="Try again in a moment.">
        <Button onClick={onRetry}>Try again</Button>
      </EmptyState>
    );
  if (visible.length === 0 && search.trim() === "")
    return (
      <EmptyState icon="scissors" headline="No snippets yet" description="Save a phrase and dictate its trigger.">
        {/* While the tip card stands above with its own "Add new snippet", one is enough. */}
        {offerAdd && (
          <Button variant="primary" onClick={onAdd}>
            Add new snippet
          </Button>
        )}
      </EmptyState>
    );
  if (visible.length === 0)
    return <EmptyState headline="No snippets match" description="Clear the search to see everything." />;
  return (
    <ul className="records__list" aria-label="Snippets">
      {visible.map((s) => (
        <ListRow
          key={s.id}
          label={s.phrase}
          text={`${s.phrase} → ${s.expansion}`}
          muted={!s.enabled}
          onEdit={() => onEdit(s)}
          onDelete={() => onDelete(s)}
        >
          {!s.enabled && <span className="sr-only"> (switched off)</span>}
        </ListRow>
      ))}
    </ul>
  );
}
