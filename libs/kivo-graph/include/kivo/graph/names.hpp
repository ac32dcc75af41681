#pragma once
// Entity names and ontology keys: the text rules every writer of names and keys shares. All functions
// are pure and never fail; text is UTF-8 and lengths count Unicode scalar values unless bytes are said.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::graph {

// The canonical spacing of a name: the ideographic space and full-width ASCII forms mapped to ASCII,
// runs of white space collapsed to one space, both ends trimmed. Letter case is kept.
std::string normalize_entity_name(std::string_view name);

// Whether a name offered by the language model can be a name at all (length, word count, no verb of a
// sentence, no count such as "3 of them").
bool is_plausible_entity_name(std::string_view name);

// Whether a text holds any word that looks like a name (a digit, an acronym, a capital inside a sentence).
bool has_name_like_word(std::string_view text);

// The forms under which an organisation-like name may already be stored: the lowercased name first,
// then its base without an organisation word, then the base with each organisation word. No repeats.
std::vector<std::string> name_variants(std::string_view name);
// The lowercased name without its organisation word at the end or the start; absent when there is none.
std::optional<std::string> strip_org_suffix(std::string_view name);
// "inc", "corp", "team", "project" (trailing commas and periods ignored) or one of the CJK suffixes.
bool is_org_word(std::string_view word);

enum class TypeAgreement : int { same = 0, interchangeable = 1, different = 2 };
// Absent or equal keys agree; "organization", "project" and "product" are interchangeable.
TypeAgreement compare_entity_type_keys(const std::optional<std::string>& a, const std::optional<std::string>& b);

// Absent when the key is valid (1 to 40 bytes of a-z, 0-9 and "_"); else a copy of the key.
std::optional<std::string> check_ontology_key(std::string_view key);
// A key derived from a human label ("Reports To" gives "reports_to"); possibly empty.
std::string make_key_from_label(std::string_view label);

}  // namespace kivo::graph
