// What the voice profile learns from a delivered dictation: one event per fix, one sighting per term.
#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/profile.hpp"
#include "kivo/store/sql.hpp"
#include "kivo/text/dictionary.hpp"
#include "kivo/text/text_store.hpp"

#include "dictation/records.hpp"

namespace kivo::dictation {

// Adds the first sighting of a match key in an application class, or folds a later one into the
// existing row. A failure of any of the three database steps is logged and returned as false, so a
// caller can carry on with its other terms.
bool record_profile_term(const store::Connection& db, std::string_view term, std::string_view match_key,
                         std::string_view app_class, std::string_view signal) {
  // "excluded" is the incoming sighting. Signals rank dictionary, correction, observed, and a row
  // never drops in rank: a "correction" row that is observed again stays "correction". Only a
  // dictionary sighting replaces the spelling; otherwise the first one seen stays, so "KUBERNETES"
  // after "Kubernetes" changes the count but not the term.
  static constexpr std::string_view kUpsert = R"sql(
INSERT INTO profile_terms (term, match_key, app_class, signal) VALUES (?1, ?2, ?3, ?4)
ON CONFLICT (match_key, app_class) DO UPDATE SET
  occurrences = occurrences + 1,
  last_seen = datetime('now'),
  term = CASE WHEN excluded.signal = 'dictionary' THEN excluded.term ELSE profile_terms.term END,
  signal = CASE
    WHEN profile_terms.signal = 'dictionary' OR excluded.signal = 'dictionary' THEN 'dictionary'
    WHEN profile_terms.signal = 'correction' THEN 'correction'
    ELSE excluded.signal END
RETURNING id, term, app_class, occurrences, first_seen, last_seen, signal, dismissed_at)sql";
  auto stmt = db.prepare(kUpsert);
  if (!stmt) {
    log::error("a voice profile sighting could not be recorded", {{"error", stmt.error().message()}});
    return false;
  }
  const store::Param params[] = {term, match_key, app_class, signal};
  if (auto b = stmt->bind_all(params); !b) {
    log::error("a voice profile sighting could not be recorded", {{"error", b.error().message()}});
    return false;
  }
  // One step is enough: SQLite makes the change before it hands out the first RETURNING row, and
  // the row itself is not needed.
  auto row = stmt->step();
  if (!row) {
    log::error("a voice profile sighting could not be recorded", {{"error", row.error().message()}});
    return false;
  }
  return true;
}

void record_voice_profile_events(const store::StoreHandle& store, std::string_view text, std::uint8_t app_class,
                                 const std::vector<std::pair<text::StageKind, text::FormatEffect>>& effects,
                                 bool allowed) {
  if (!allowed || trim_unicode_space(text).empty()) return;
  const std::string cls(app_class_name(app_class));
  // The text is searched before the store is locked, so other users of the database do not wait
  // for it.
  const std::vector<std::string> candidates = text::term_candidates(text);

  std::vector<std::pair<std::string, std::string>> pairs;  // written form, its match key
  {
    // The inner block gives this lock back before the one below is taken.
    auto db = store.lock();
    pairs = text::read_dictionary_for_formatting(*db);
  }

  auto db = store.lock();
  std::uint64_t fixes = 0, recorded = 0;
  for (const auto& [stage, effect] : effects) {
    // Any kind other than "correction" is stored as a near miss, yet its term is still sighted as
    // a correction below.
    const auto kind =
        effect.kind == "correction" ? store::ProfileEventKind::correction : store::ProfileEventKind::near_miss;
    auto ev = store::insert_profile_event(*db, kind, effect.detail.value_or(""), effect.text, cls);
    if (ev)
      ++fixes;
    else
      log::error("a fix could not be recorded",
                 {{"error", ev.error().message()}, {"stage", text::stage_kind_name(stage)}});
    // The sighting does not depend on the event: if the insert above failed, the term is still
    // recorded, so the two counters can differ.
    if (record_profile_term(*db, effect.text, text::dictionary_match_key(effect.text), cls, "correction")) ++recorded;
  }
  // These pairs come from the dictionary and not from the text, so an entry is sighted whether or
  // not it was spoken.
  for (const auto& [written, key] : pairs) {
    if (record_profile_term(*db, written, key, cls, "dictionary")) ++recorded;
  }
  // A candidate whose key already has a stronger signal only raises that row's count.
  for (const auto& c : candidates) {
    if (record_profile_term(*db, c, text::dictionary_match_key(c), cls, "observed")) ++recorded;
  }
  log::debug("voice profile updated", {{"class", cls},
                                       {"entries", pairs.size()},
                                       {"observed", candidates.size()},
                                       {"fixes", fixes},
                                       {"recorded", recorded}});
}

}  // namespace kivo::dictation
