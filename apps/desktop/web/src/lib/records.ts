// When two of the user's records would be one: the keys the store files snippets and dictionary terms
// under, computed as the backend computes them, so that a screen can refuse to overwrite one it lists.

// A snippet trigger's key: the words joined by single spaces, lower-cased, NFC, and trailing white
// space and sentence marks removed.
export function snippetTriggerKey(phrase: string): string {
  const words = phrase.split(/\s+/u).filter((w) => w !== "");
  return words
    .join(" ")
    .toLowerCase()
    .normalize("NFC")
    .replace(/[\s.,!?;:…]+$/u, "");
}

// A dictionary term's key: NFC, then each character lower-cased where its lower case is one character.
export function dictionaryMatchKey(spoken: string): string {
  return Array.from(spoken.normalize("NFC"))
    .map((c) => {
      const lower = c.toLowerCase();
      return Array.from(lower).length === 1 ? lower : c;
    })
    .join("");
}

// The listed snippet, other than the one being edited, that already answers to the trigger.
export function snippetTaken<T extends { id: number; phrase: string }>(
  list: readonly T[],
  phrase: string,
  editing: number | null,
): T | undefined {
  const key = snippetTriggerKey(phrase);
  return list.find((s) => s.id !== editing && snippetTriggerKey(s.phrase) === key);
}

// The listed term, other than the one being edited, that already has the spoken form.
export function termTaken<T extends { id: number; spoken: string }>(
  list: readonly T[],
  spoken: string,
  editing: number | null,
): T | undefined {
  const key = dictionaryMatchKey(spoken);
  return list.find((e) => e.id !== editing && dictionaryMatchKey(e.spoken) === key);
}
