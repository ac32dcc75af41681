/*
 * Gathers wordings that have come up often enough to be worth adding to the ontology, as relation
 * types and as entity classes. Relation forms that reduce to the same key words are merged into
 * one suggestion, which is kept only if enough distinct sources used it. Proposed classes are
 * filtered by how many entities carry them.
 */
#include "kivo/store/graph/suggestions.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "kivo/graph/names.hpp"
#include "kivo/graph/phrases.hpp"
#include "kivo/store/graph/batches.hpp"
#include "kivo/store/graph/history.hpp"
#include "kivo/store/graph/ontology.hpp"

namespace kivo::store::graph {

StoreResult<OntologySuggestions> collect_ontology_suggestions(const Connection& db) {
  const auto forms = KIVO_TRY(list_relation_forms(db));
  const auto sources = KIVO_TRY(list_proposed_predicates(db));
  const auto relation_keys = KIVO_TRY(list_relation_type_keys(db));
  // A set of kind and id, so a source that used a form several times counts once.
  std::map<std::string, std::set<std::pair<std::string, std::int64_t>>> sources_of;
  for (const auto& s : sources) sources_of[s.form].emplace(s.source_kind, s.source_id);

  std::map<std::vector<std::string>, std::vector<const RelationForm*>> groups;
  // The groups hold pointers into forms, which therefore must not be changed or moved while they
  // are in use.
  for (const auto& f : forms) groups[kivo::graph::predicate_to_key_words(f.form)].push_back(&f);

  OntologySuggestions out;
  for (auto& [words, members] : groups) {
    // Sources are united over the whole group: if one form occurs in sources 1 and 2 and another
    // in 2 and 3, the group has three sources, not four.
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const auto* m : members)
      if (auto it = sources_of.find(m->form); it != sources_of.end()) seen.insert(it->second.begin(), it->second.end());
    if (static_cast<std::int64_t>(seen.size()) < kMinSuggestionSources) continue;
    // Puts the form with the most facts first, to serve as the leading one; equal counts go
    // alphabetically, which keeps the choice stable between runs.
    std::sort(members.begin(), members.end(), [](const RelationForm* a, const RelationForm* b) {
      return a->fact_count != b->fact_count ? a->fact_count > b->fact_count : a->form < b->form;
    });
    RelationSuggestion s;
    s.leading = members.front()->form;
    s.sources = static_cast<std::int64_t>(seen.size());
    for (const auto* m : members) {
      s.forms.push_back(m->form);
      s.facts += m->fact_count;
      const std::string key = kivo::graph::make_key_from_label(m->form);
      // Once a form's key has matched an existing relation type the search stops, so the match of
      // the form with more facts wins.
      if (s.existing) continue;
      for (const auto& r : relation_keys)
        if (r.key == key) s.existing = r.id;
    }
    out.relations.push_back(std::move(s));
  }
  std::sort(out.relations.begin(), out.relations.end(), [](const RelationSuggestion& a, const RelationSuggestion& b) {
    return a.facts != b.facts ? a.facts > b.facts : a.leading < b.leading;
  });
  for (auto& t : KIVO_TRY(list_proposed_entity_types(db)))
    if (t.entity_count >= kMinSuggestionEntities) out.classes.push_back(std::move(t));
  return out;
}

}  // namespace kivo::store::graph
