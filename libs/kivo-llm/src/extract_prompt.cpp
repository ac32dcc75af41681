// The extraction prompt.
#include <algorithm>

#include "kivo/llm/extract.hpp"
#include "kivo/text/unicode.hpp"

#include "text_util.hpp"

namespace kivo::llm {
namespace {

std::string trimmed(std::string_view s) { return std::string(trim_unicode_space(s)); }

// Text of nothing but white space counts as absent, so the source line never gets an empty title
// or app name.
std::optional<std::string> present(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

// Folds only A to Z; other bytes must match exactly. "ACME" equals "acme", but "É" and "é" differ.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

}  // namespace

// Builds the part of the prompt that extract_graph_facts reuses between runs. It depends only on
// the type lists, the attributes and the document date; putting in anything that changes from one
// text to the next would force the prefix to be decoded again each time.
std::string build_extraction_system_prompt(const ExtractionRequest& r) {
  std::string s =
      "You read one part of a person's own material and write the people, organizations, projects and other things "
      "it names, and the facts that link them, as JSON. Answer with JSON only, in the shape at the end.\n\n";
  s += "Entity types (use these keys when one fits):\n";
  for (const auto& c : r.classes) s += "- " + c.key + ": " + trimmed(c.description) + "\n";
  s += "\nRelation types (use these keys when one fits).";
  // The explanation of the brackets appears only if at least one relation shows them.
  if (std::any_of(r.relations.begin(), r.relations.end(), [](const RelationHint& h) { return !h.signature.empty(); }))
    s += " The part in brackets is the type signature: subject then object; \"|\" means or, \"*\" means any type. The "
         "types are a hint, not a rule. The order is not a hint: if the text puts them the other way round, swap "
         "subject and object; do not reverse the relation.";
  s += "\n";
  for (const auto& h : r.relations) {
    // Trimmed first, so a blank description drops the colon too: key "works_at" with signature "S"
    // and no description gives "- works_at (S)".
    const std::string d = trimmed(h.description);
    s += "- " + h.key;
    if (!h.signature.empty()) s += " (" + h.signature + ")";
    if (!d.empty()) s += ": " + d;
    s += "\n";
  }
  // With no attributes the heading is left out as well, so the model is not shown an empty list.
  if (!r.attributes.empty()) {
    s += "\nAttributes (a fact with a \"value\" and no \"object\"; write the key alone, \"due_date\" not "
         "\"task.due_date\"):\n";
    for (const auto& a : r.attributes) s += "- " + trimmed(a) + "\n";
  }
  s += "\n";
  // These rules must agree with kExtractionGrammar, which enforces the snake_case keys, the date
  // shapes, "unknown" for valid_to alone and the two-digit confidence. The floor of 0.50 is only a
  // request to the model: the grammar lets lower values through and read_fact does not filter
  // them.
  s += "Rules:\n"
       "1. Use only what the text says. Do not invent names, dates or facts.\n"
       "2. Write each entity once, under its fullest name in the text. A short form after a full name is the same "
       "entity, not a second one.\n"
       "3. Every fact's subject and object must be in \"entities\".\n"
       "4. \"type\" is a key from the list. If none fits, do not force the nearest one: write the type the text "
       "implies, in snake_case.\n"
       "5. \"specific_type\" is required on every entity: the most specific kind it is, in your own words, narrower "
       "than \"type\" when the text allows. It is never checked against the list.\n"
       "6. \"predicate\" is a key from the list. If none fits, do not force the nearest one: write the word the text "
       "uses, in snake_case.\n"
       "7. Dates are \"YYYY\", \"YYYY-MM\", \"YYYY-MM-DD\" or null. \"valid_to\" is \"unknown\" when the text says the "
       "fact ended but not when; null means it still holds.\n"
       "8. \"quote\" is a short exact excerpt from the text that supports the fact.\n"
       "9. \"confidence\": 0.90 when the text states it, 0.70 when it implies it, 0.50 when unsure. Leave out anything "
       "below 0.50.\n"
       "10. Speakers: \"you\" is the owner of this material. Write them as \"You\", type person. \"them\" is another "
       "speaker: use their name from the known list when there is one, else leave them out.";
  s += "\n";
  // Rule 11 is always present in one of two forms, so the model is told either which date to count
  // from or not to work out dates at all.
  if (r.document_date)
    s += "11. The document date is " + *r.document_date +
         ". Turn relative dates such as \"last March\" into absolute ones from it.";
  else
    s += "11. The document date is unknown. Write only dates the text spells out.";
  s += "\n\n";
  // The sample answer follows the grammar's key order and fills in all eight fact fields, nulls
  // included. It also shows a pronoun traced back to a name and an ended fact with an unknown end
  // date.
  s += "Example.\n"
       "Text:\n"
       "[00:10] you: I'll send Talin the schema tonight. She is Acme's CTO.\n"
       "[00:20] them: Teo is no longer at Acme.\n"
       "Answer:\n"
       "{\"entities\":[{\"name\":\"You\",\"type\":\"person\",\"specific_type\":\"app owner\"},{\"name\":\"Talin\","
       "\"type\":\"person\",\"specific_type\":\"executive\"},{\"name\":\"Acme\",\"type\":\"organization\","
       "\"specific_type\":\"company\"},{\"name\":\"Teo\",\"type\":\"person\",\"specific_type\":\"former employee\"}],"
       "\"facts\":[{\"subject\":\"Talin\",\"predicate\":\"works_at\",\"object\":\"Acme\",\"value\":null,"
       "\"valid_from\":null,\"valid_to\":null,\"confidence\":0.90,\"quote\":\"She is Acme's CTO.\"},{\"subject\":"
       "\"Teo\",\"predicate\":\"works_at\",\"object\":\"Acme\",\"value\":null,\"valid_from\":null,\"valid_to\":"
       "\"unknown\",\"confidence\":0.90,\"quote\":\"Teo is no longer at Acme.\"}]}";
  s += "\n\n";
  s += "Shape:\n"
       "{\"entities\":[{\"name\":\"...\",\"type\":\"key\",\"specific_type\":\"...\"}],\"facts\":[{\"subject\":\"...\","
       "\"predicate\":\"key\",\"object\":\"...\" or null,\"value\":\"...\" or null,\"valid_from\":date or null,"
       "\"valid_to\":date, null or \"unknown\",\"confidence\":0.90,\"quote\":\"...\"}]}";
  return s;
}

// Builds the part that differs per text: source line, document date, names already known, then the
// text itself. A meeting titled Sync with two attendees and an app starts as: Source: meeting
// "Sync" with Ana, Bo in App.
std::string build_extraction_user_turn(const ExtractionRequest& r) {
  std::string u;
  std::vector<KnownEntity> entries;
  if (const auto* d = std::get_if<DictationSource>(&r.source)) {
    u = "Source: dictation";
    if (auto app = present(d->target_app)) u += " in " + *app;
  } else if (const auto* m = std::get_if<MeetingSource>(&r.source)) {
    u = "Source: meeting";
    if (auto title = present(m->title)) u += " \"" + *title + "\"";
    std::vector<std::string> names;
    for (const auto& a : m->attendees)
      if (auto t = trimmed(a); !t.empty()) names.push_back(t);
    if (!names.empty()) {
      u += " with ";
      for (std::size_t i = 0; i < names.size(); ++i) u += (i ? ", " : "") + names[i];
    }
    if (auto app = present(m->app)) u += " in " + *app;
    // Attendees are offered to the model as known people unless the caller's list or an earlier
    // attendee already has that name. The comparison ignores the type, so a known entity of
    // another type also blocks the attendee.
    for (const auto& name : names) {
      bool dup =
          std::any_of(r.known.begin(), r.known.end(),
                      [&](const KnownEntity& k) { return ascii_iequal(trimmed(k.name), name); }) ||
          std::any_of(entries.begin(), entries.end(), [&](const KnownEntity& k) { return ascii_iequal(k.name, name); });
      if (!dup) entries.push_back({"person", name});
    }
  } else if (const auto* n = std::get_if<NoteSource>(&r.source)) {
    u = "Source: note \"" + trimmed(n->title) + "\"";
  } else if (const auto* o = std::get_if<MeetingOutlineSource>(&r.source)) {
    if (auto title = present(o->title))
      u = "Source: meeting outline \"" + *title + "\"";
    else
      u = "Source: meeting outline";
  }
  u += "\n";
  if (r.document_date) u += "Document date: " + *r.document_date + "\n";
  // Attendees stand before the caller's entries, so when the list is cut below it is the end of
  // the caller's list that goes first.
  entries.insert(entries.end(), r.known.begin(), r.known.end());
  std::size_t total = 0, kept = 0;
  for (; kept < entries.size(); ++kept) {
    // Counts characters rather than bytes, plus two for the separator. Names of 10 characters cost
    // 12 each, so 100 of them reach exactly 1200 and stay, and the 101st stops the loop. Later
    // names are not tried, even if shorter.
    total += text::uni::scalar_count(entries[kept].name) + 2;
    if (total > 1200) break;
  }
  if (kept > 0) {
    // A vector instead of a map keeps the types in the order they first appear, and names keep
    // their order within a type.
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (std::size_t i = 0; i < kept; ++i) {
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == entries[i].type; });
      if (it == groups.end()) {
        groups.push_back({entries[i].type, {}});
        // push_back may move the elements, so the iterator is taken again.
        it = groups.end() - 1;
      }
      it->second.push_back(entries[i].name);
    }
    u += "Already recorded from earlier parts of this source:\n";
    for (const auto& [type, names] : groups) {
      u += "  " + type + ": ";
      for (std::size_t i = 0; i < names.size(); ++i) u += (i ? ", " : "") + names[i];
      u += "\n";
    }
    u += "If the text below refers to one of these, write that exact name and type. If it is a different thing, name "
         "it as the text does; do not force it onto this list.\n";
  }
  u += "Text:\n";
  // Only the end is trimmed; leading white space in the text stays as it was.
  u += trim_end(r.text);
  return u;
}

// The split falls just after the user turn is opened, so everything that varies per text lands in
// the suffix. Markers and content are added as separate pieces, because the tokenizer is told for
// each piece which of the two it is.
ExtractionPrompt build_extraction_prompt(const ExtractionRequest& request) {
  ExtractionPrompt p;
  p.prefix.markers("<|im_start|>system\n")
      .content(build_extraction_system_prompt(request))
      .markers("<|im_end|>\n<|im_start|>user\n");
  // The thinking block is already opened and closed here, so the model's own output starts at the
  // answer, where the grammar expects the opening brace.
  p.suffix.content(build_extraction_user_turn(request)).markers("<|im_end|>\n<|im_start|>assistant\n<think></think>");
  return p;
}

}  // namespace kivo::llm
