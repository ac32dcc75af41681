/*
 * Reads the stored ontology into the form used for prompts: classes, relations with a signature,
 * one text line per class and attribute, and the pinned class ids. The class keys on each side of
 * a relation are loaded first, by relation id, and then looked up while the relation types are
 * split into relations and attributes. Nothing is written, and the lists are ordered by key or
 * sorted.
 */
#include "kivo/store/graph/prompt_ontology.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "graph/side_sql.hpp"

namespace kivo::store::graph {

namespace {

using SideKeys = std::unordered_map<std::int64_t, std::vector<std::string>>;

// A relation with no class on this side gets no entry at all, and the callers read that absence as
// "unrestricted" or, for attributes, as "no class to list it under".
StoreResult<SideKeys> load_side_keys(const Connection& db, RelationSide side) {
  using Row = std::pair<std::int64_t, std::string>;
  const auto rows =
      KIVO_TRY(db.query_list<Row>(detail::side_sql(side).select_keys, {}, [](const Statement& s) -> StoreResult<Row> {
        return Row{KIVO_TRY(s.get_int(0)), KIVO_TRY(s.get_text(1))};
      }));
  SideKeys out;
  for (const auto& [rel, key] : rows) out[rel].push_back(key);
  return out;
}

// Keys `person` and `org` give "person|org"; a relation without an entry gives "*".
std::string join_keys(const SideKeys& side, std::int64_t rel) {
  const auto it = side.find(rel);
  if (it == side.end()) return "*";
  std::string out;
  for (std::size_t i = 0; i < it->second.size(); ++i) {
    if (i) out += '|';
    out += it->second[i];
  }
  return out;
}

struct TypeRow {
  std::int64_t id = 0;
  std::string key;
  std::string description;
  std::string kind;
  std::optional<std::string> datatype;
  std::optional<std::string> unit;
};

}  // namespace

StoreResult<PromptOntology> load_prompt_ontology(const Connection& db) {
  PromptOntology out;
  out.classes = KIVO_TRY(db.query_list<PromptClass>(
      "SELECT key, description FROM entity_types ORDER BY key", {}, [](const Statement& s) -> StoreResult<PromptClass> {
        return PromptClass{KIVO_TRY(s.get_text(0)), KIVO_TRY(s.get_text(1))};
      }));
  const auto domains = KIVO_TRY(load_side_keys(db, RelationSide::domains));
  const auto ranges = KIVO_TRY(load_side_keys(db, RelationSide::ranges));
  const auto types = KIVO_TRY(
      db.query_list<TypeRow>("SELECT id, key, description, kind, datatype, unit FROM relation_types ORDER BY key", {},
                             [](const Statement& s) -> StoreResult<TypeRow> {
                               TypeRow r;
                               r.id = KIVO_TRY(s.get_int(0));
                               r.key = KIVO_TRY(s.get_text(1));
                               r.description = KIVO_TRY(s.get_text(2));
                               r.kind = KIVO_TRY(s.get_text(3));
                               r.datatype = KIVO_TRY(s.get_opt_text(4));
                               r.unit = KIVO_TRY(s.get_opt_text(5));
                               return r;
                             }));

  std::vector<std::pair<std::string, std::string>> lines;  // (class key, line)
  for (const auto& t : types) {
    if (t.kind != "attribute") {
      PromptRelation rel{t.key, t.description, {}};
      // One restricted side is enough for a signature, the other showing as "*": a domain of
      // `person` and no range gives "person → *". With neither side the signature stays empty.
      if (domains.contains(t.id) || ranges.contains(t.id))
        rel.signature = join_keys(domains, t.id) + " \u2192 " + join_keys(ranges, t.id);
      out.relations.push_back(std::move(rel));
      continue;
    }
    // An attribute is written per class of its domain, so one without a domain yields no line.
    const auto it = domains.find(t.id);
    if (it == domains.end()) continue;
    std::string tail = " (" + t.datatype.value_or("text");
    if (t.unit) tail += ", " + *t.unit;
    tail += "): " + t.description;
    // With key `height`, no datatype, unit `cm` and description "Body height", class `person` gets
    // "person.height (text, cm): Body height".
    for (const auto& cls : it->second) lines.emplace_back(cls, cls + "." + t.key + tail);
  }
  // The types arrive by attribute key, which mixes the classes; sorting by class key first groups
  // them. The line alone would not do: "a-b.x" sorts before "a.x", though `a` comes before `a-b`.
  std::sort(lines.begin(), lines.end());
  out.attribute_lines.reserve(lines.size());
  for (auto& [cls, line] : lines) out.attribute_lines.push_back(std::move(line));

  out.pinned = KIVO_TRY(db.query_list<std::int64_t>("SELECT id FROM entity_types WHERE pinned = 1 ORDER BY key", {},
                                                    [](const Statement& s) { return s.get_int(0); }));
  return out;
}

}  // namespace kivo::store::graph
