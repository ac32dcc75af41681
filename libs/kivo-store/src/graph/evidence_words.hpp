#pragma once
// The one relation word a fact without a relation type shows, for many facts in one statement: the
// word its evidence proposes most, the first in text order among as many (the rule of
// KIVO_SURFACE_PREDICATE_OF, which finds it one fact at a time).
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "kivo/store/graph/settings.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store::graph::detail {

// The word of each fact of `facts` whose evidence proposes one; a fact without is left out.
inline StoreResult<std::unordered_map<std::int64_t, std::string>> proposed_words(const Connection& db,
                                                                                 std::span<const std::int64_t> facts) {
  std::unordered_map<std::int64_t, std::pair<std::string, std::int64_t>> best;  // fact -> (word, times)
  if (!facts.empty()) {
    KIVO_TRY(db.query_list<int>(
        "SELECT fact_id, proposed_predicate, count(*) FROM fact_evidence WHERE fact_id IN (SELECT value FROM "
        "json_each(?1)) AND proposed_predicate IS NOT NULL GROUP BY fact_id, proposed_predicate",
        {ids_to_json(facts)}, [&](const Statement& s) -> StoreResult<int> {
          const auto fact = KIVO_TRY(s.get_int(0));
          auto word = KIVO_TRY(s.get_text(1));
          const auto times = KIVO_TRY(s.get_int(2));
          const auto [it, fresh] = best.try_emplace(fact, word, times);
          if (!fresh && (times > it->second.second || (times == it->second.second && word < it->second.first)))
            it->second = {std::move(word), times};
          return 0;
        }));
  }
  std::unordered_map<std::int64_t, std::string> out;
  for (auto& [fact, word] : best) out.emplace(fact, std::move(word.first));
  return out;
}

}  // namespace kivo::store::graph::detail
