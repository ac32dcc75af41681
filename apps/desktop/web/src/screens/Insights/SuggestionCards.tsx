// The words Kivo suggests adding to the dictionary, each accepted or declined by the person (a
// decline is remembered), or the card that says they could not be read.
import { Button, Card } from "../../components/ui";
import type { VoiceProfileState } from "./useVoiceProfile";

export function SuggestionCards({ voice }: { voice: VoiceProfileState }) {
  const { suggestions, suggestionsFailed, readSuggestions, deciding, accept, dismiss } = voice;
  return (
    <>
      {suggestionsFailed && (
        <Card title="Worth adding?">
          <p className="type-body insights__note">The suggestions could not be read.</p>
          <Button size="small" onClick={readSuggestions}>
            Try again
          </Button>
        </Card>
      )}
      {suggestions.length > 0 && (
        <Card title="Worth adding?">
          {suggestions.map((g) => (
            <div key={g.id} className="insights-suggestion">
              <span className="type-label">{g.term}</span>
              <span className="type-body">
                Said {g.occurrences} times. Adding it lets Kivo fix it when the model mishears it.
              </span>
              <Button size="small" disabled={deciding === g.id} onClick={() => dismiss(g.id)}>
                No thanks
              </Button>
              <Button size="small" variant="primary" disabled={deciding === g.id} onClick={() => accept(g.id)}>
                Add it
              </Button>
            </div>
          ))}
          <p className="type-body insights__note">Kivo never adds a word on its own. No is remembered.</p>
        </Card>
      )}
    </>
  );
}
