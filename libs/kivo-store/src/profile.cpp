/*
 * Reads and changes the voice profile, held in two tables: profile_terms, with one signal per
 * term, and profile_events, a log of corrections and near misses. The queries that return whole
 * terms share read_profile_term, which depends on their column order. Signals and event kinds are
 * stored as text, so the enum conversions here must agree with the literals in the SQL. A term is
 * promoted or dismissed by id, and reset_voice_profile empties both tables in one transaction.
 */
#include "kivo/store/profile.hpp"

namespace kivo::store {

namespace {

// Columns are read by position, so the four SELECTs that use this reader must keep the same list
// in the same order. A NULL in a column other than dismissed_at is an error, not an empty value.
StoreResult<ProfileTerm> read_profile_term(const Statement& s) {
  ProfileTerm t;
  t.id = KIVO_TRY(s.get_int(0));
  t.term = KIVO_TRY(s.get_text(1));
  t.app_class = KIVO_TRY(s.get_text(2));
  t.occurrences = KIVO_TRY(s.get_int(3));
  t.first_seen = KIVO_TRY(s.get_text(4));
  t.last_seen = KIVO_TRY(s.get_text(5));
  t.signal = parse_profile_signal(KIVO_TRY(s.get_text(6)));
  // Only whether a dismissal time is set is kept, not the time itself.
  t.dismissed = KIVO_TRY(s.get_opt_text(7)).has_value();
  return t;
}

}  // namespace

std::string_view enum_text(ProfileSignal s) { return profile_signal_text(s); }
std::span<const std::string_view> enum_texts(ProfileSignal) {
  static constexpr std::string_view texts[] = {"dictionary", "correction", "observed"};
  return texts;
}

std::string_view profile_signal_text(ProfileSignal s) {
  switch (s) {
    case ProfileSignal::dictionary:
      return "dictionary";
    case ProfileSignal::correction:
      return "correction";
    case ProfileSignal::observed:
      return "observed";
  }
  // Reached only by a value outside the enumerators; it falls back to the same signal as
  // parse_profile_signal does.
  return "observed";
}

ProfileSignal parse_profile_signal(std::string_view text) {
  if (text == "dictionary") return ProfileSignal::dictionary;
  if (text == "correction") return ProfileSignal::correction;
  // Unknown text reads as observed instead of failing the row. The SQL filters compare the raw
  // text, so such a row can show up among the top terms yet is never an offer.
  return ProfileSignal::observed;
}

std::string_view profile_event_kind_text(ProfileEventKind k) {
  return k == ProfileEventKind::correction ? "correction" : "near-miss";
}

// An offer is an observed, undismissed term with at least 3 occurrences whose first and last
// sightings lie at least 1 day apart. julianday counts in days with fractions: Monday 12:00 to
// Tuesday 11:00 is about 0.96, so that term is not offered yet, however often it occurred.
StoreResult<std::vector<ProfileTerm>> list_profile_offers(const Connection& db, std::uint32_t limit) {
  return db.query_list<ProfileTerm>(
      "SELECT id, term, app_class, occurrences, first_seen, last_seen, signal, dismissed_at FROM profile_terms "
      "WHERE signal = 'observed' AND dismissed_at IS NULL AND occurrences >= ?1 AND julianday(last_seen) - "
      "julianday(first_seen) >= ?2 ORDER BY occurrences DESC, last_seen DESC LIMIT ?3",
      {3, 1, limit}, read_profile_term);
}

// Terms of the class "unknown" are returned along with those of the class asked for. The OR tests
// each row once, so asking for "unknown" itself gives no duplicates. Dismissed terms are not
// filtered out.
StoreResult<std::vector<ProfileTerm>> list_profile_dictionary_terms(const Connection& db, std::string_view app_class,
                                                                    std::uint32_t limit) {
  return db.query_list<ProfileTerm>(
      "SELECT id, term, app_class, occurrences, first_seen, last_seen, signal, dismissed_at FROM profile_terms "
      "WHERE signal = 'dictionary' AND (app_class = ?1 OR app_class = ?2) ORDER BY occurrences DESC, last_seen "
      "DESC LIMIT ?3",
      {app_class, "unknown", limit}, read_profile_term);
}

// Takes terms of every signal, dismissed ones included.
StoreResult<std::vector<ProfileTerm>> list_profile_top_terms(const Connection& db, std::uint32_t limit) {
  return db.query_list<ProfileTerm>(
      "SELECT id, term, app_class, occurrences, first_seen, last_seen, signal, dismissed_at            FROM "
      "profile_terms        ORDER BY occurrences DESC, last_seen DESC           LIMIT ?1",
      {limit}, read_profile_term);
}

StoreResult<std::optional<ProfileTerm>> get_profile_term(const Connection& db, std::int64_t id) {
  return db.query_optional<ProfileTerm>(
      "SELECT id, term, app_class, occurrences, first_seen, last_seen, signal, dismissed_at FROM profile_terms "
      "WHERE id = ?1",
      {id}, read_profile_term);
}

StoreResult<std::vector<ProfileClassSummary>> profile_by_app_class(const Connection& db) {
  return db.query_list<ProfileClassSummary>(
      "SELECT app_class, COUNT(*), COUNT(*) FILTER (WHERE signal = 'dictionary')            FROM profile_terms "
      "GROUP BY app_class ORDER BY COUNT(*) DESC, app_class",
      {}, [](const Statement& s) -> StoreResult<ProfileClassSummary> {
        ProfileClassSummary c;
        c.app_class = KIVO_TRY(s.get_text(0));
        c.terms = KIVO_TRY(s.get_int(1));
        c.explicit_terms = KIVO_TRY(s.get_int(2));
        return c;
      });
}

StoreResult<ProfileTotals> profile_totals(const Connection& db) {
  ProfileTotals t;
  // An aggregate without GROUP BY gives exactly one row, with zeros for an empty table, so a new
  // profile is not an error. The values reach t through the capture; the bool only satisfies
  // query_row.
  KIVO_TRY(db.query_row<bool>(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE signal = 'dictionary'), COUNT(DISTINCT app_class) FROM profile_terms",
      {}, [&](const Statement& s) -> StoreResult<bool> {
        t.terms = KIVO_TRY(s.get_int(0));
        t.explicit_terms = KIVO_TRY(s.get_int(1));
        t.app_classes = KIVO_TRY(s.get_int(2));
        return true;
      }));
  KIVO_TRY(db.query_row<bool>(
      "SELECT COUNT(*), COUNT(*) FILTER (WHERE kind = 'correction'), COUNT(*) FILTER (WHERE kind = 'near-miss') "
      "FROM profile_events",
      {}, [&](const Statement& s) -> StoreResult<bool> {
        t.events = KIVO_TRY(s.get_int(0));
        t.corrections = KIVO_TRY(s.get_int(1));
        t.near_misses = KIVO_TRY(s.get_int(2));
        return true;
      }));
  return t;
}

// The count is of rows matched, not of values changed: promoting a dictionary term again answers
// true and moves last_seen once more. False means there is no such id. dismissed_at is left as it
// was.
StoreResult<bool> promote_profile_term(const Connection& db, std::int64_t id) {
  const auto n = KIVO_TRY(db.execute(
      "UPDATE profile_terms SET signal = 'dictionary', last_seen = datetime('now')           WHERE id = ?1", {id}));
  return n > 0;
}

// The IS NULL test keeps the time of the first dismissal. A second call therefore answers false,
// just as an unknown id does.
StoreResult<bool> dismiss_profile_term(const Connection& db, std::int64_t id) {
  const auto n = KIVO_TRY(db.execute(
      "UPDATE profile_terms SET dismissed_at = datetime('now') WHERE id = ?1 AND dismissed_at IS NULL", {id}));
  return n > 0;
}

StoreResult<std::int64_t> insert_profile_event(const Connection& db, ProfileEventKind kind, std::string_view heard,
                                               std::string_view written, std::string_view app_class) {
  KIVO_TRY(db.execute("INSERT INTO profile_events (kind, heard, written, app_class) VALUES (?1, ?2, ?3, ?4)",
                      {profile_event_kind_text(kind), heard, written, app_class}));
  // SQLite keeps this id per connection, so it must be read before another insert runs on db.
  return db.last_insert_rowid();
}

StoreResult<std::int64_t> reset_voice_profile(const Connection& db) {
  // Both tables or neither: a reset that stopped half-way would leave the fixes of terms that are gone.
  KIVO_TRY(db.execute_batch("BEGIN IMMEDIATE"));
  // The lambda gives KIVO_TRY a place to return to: an error in either DELETE or in COMMIT lands
  // in r, and the rollback below still runs. BEGIN stays outside, so when it fails because the
  // caller already has a transaction open, that transaction is not rolled back. On success the
  // answer is the rows of both tables, for example 40 terms and 12 events give 52.
  auto body = [&]() -> StoreResult<std::int64_t> {
    const auto terms = KIVO_TRY(db.execute("DELETE FROM profile_terms"));
    const auto events = KIVO_TRY(db.execute("DELETE FROM profile_events"));
    KIVO_TRY(db.execute_batch("COMMIT"));
    return terms + events;
  };
  auto r = body();
  // a failed ROLLBACK means SQLite has already ended the transaction; the first error is the one answered.
  if (!r && db.in_transaction()) (void)db.execute_batch("ROLLBACK");
  return r;
}

}  // namespace kivo::store
