// The tip card over the snippets, with a few examples of triggers and what they type, until dismissed.
import { useState } from "react";
import { Chip, HeroCard } from "../../components/ui";

const HERO_KEY = "kivo.snippets-hero-dismissed";
const EXAMPLES: Array<[string, string]> = [
  ["my sign-off", "Thanks so much — talk tomorrow."],
  ["rewrite prompt", "Rewrite this to be clearer and about half as long."],
  ["stand-up note", "Yesterday: the parser. Today: review. Blockers: none."],
];

// Whether the card was dismissed, kept across starts.
export function useHeroDismissed() {
  const [dismissed, setDismissed] = useState(() => {
    try {
      return window.localStorage.getItem(HERO_KEY) === "1";
    } catch {
      return false;
    }
  });
  const dismiss = () => {
    setDismissed(true);
    try {
      window.localStorage.setItem(HERO_KEY, "1");
    } catch {
      // a preference only
    }
  };
  return { dismissed, dismiss };
}

export function SnippetsHero({ onAdd, onDismiss }: { onAdd: () => void; onDismiss: () => void }) {
  return (
    <HeroCard
      className="records__hero"
      headline={
        <>
          The stuff <em>you</em> shouldn’t have to re-type.
        </>
      }
      body="Save text you type often, then say its trigger."
      actionLabel="Add new snippet"
      onAction={onAdd}
      onDismiss={onDismiss}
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
  );
}
