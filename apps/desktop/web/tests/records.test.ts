import { expect, test } from "vitest";
import { dictionaryMatchKey, snippetTaken, snippetTriggerKey, termTaken } from "../src/lib/records";

test("snippet triggers and dictionary terms are keyed as the store keys them", () => {
  const triggers: Array<[string, string]> = [
    ["My  Sign-off", "my sign-off"],
    ["  my sign-off…!", "my sign-off"],
    ["my\tsign\u00a0off.", "my sign off"],
    ["Cafe\u0301", "café"],
    ["why?", "why"],
  ];
  for (const [phrase, key] of triggers) expect(snippetTriggerKey(phrase), phrase).toBe(key);
  const terms: Array<[string, string]> = [
    ["Kivo", "kivo"],
    ["SQL ", "sql "],
    ["Cafe\u0301", "café"],
    // İ lower-cases to two characters: kept as it is.
    ["İstanbul", "İstanbul"],
  ];
  for (const [spoken, key] of terms) expect(dictionaryMatchKey(spoken), spoken).toBe(key);
});

test("a new record whose key another listed record has is found; the edited record itself is not", () => {
  const snippets = [
    { id: 1, phrase: "my sign-off" },
    { id: 2, phrase: "address" },
  ];
  expect(snippetTaken(snippets, "My sign-off.", null)?.id).toBe(1);
  expect(snippetTaken(snippets, "My sign-off.", 1)).toBeUndefined();
  expect(snippetTaken(snippets, "address", 1)?.id).toBe(2);
  expect(snippetTaken(snippets, "sign off", null)).toBeUndefined();
  const terms = [{ id: 7, spoken: "sequel" }];
  expect(termTaken(terms, "Sequel", null)?.id).toBe(7);
  expect(termTaken(terms, "Sequel", 7)).toBeUndefined();
  expect(termTaken(terms, "sequels", null)).toBeUndefined();
});
