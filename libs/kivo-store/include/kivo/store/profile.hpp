#pragma once
// Voice profile records: suggestions to add to the dictionary, the per-class dictionary terms of
// the near-miss pass, reports, promote and dismiss, fix events, and the reset. Nothing here logs and
// no error text carries a term.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

enum class ProfileSignal : std::uint8_t { dictionary = 0, correction = 1, observed = 2 };
enum class ProfileEventKind : std::uint8_t { correction = 0, near_miss = 1 };

std::string_view profile_signal_text(ProfileSignal s);         // "dictionary", "correction", "observed"
std::string_view enum_text(ProfileSignal s);                   // the same text
std::span<const std::string_view> enum_texts(ProfileSignal);   // every text, in the order of the values
ProfileSignal parse_profile_signal(std::string_view text);     // exact; anything else is observed
std::string_view profile_event_kind_text(ProfileEventKind k);  // "correction", "near-miss"

struct ProfileTerm {
  std::int64_t id = 0;
  std::string term;
  std::string app_class;
  std::int64_t occurrences = 0;
  std::string first_seen;
  std::string last_seen;
  ProfileSignal signal = ProfileSignal::observed;
  bool dismissed = false;
  friend bool operator==(const ProfileTerm&, const ProfileTerm&) = default;
};

struct ProfileClassSummary {
  std::string app_class;
  std::int64_t terms = 0;
  std::int64_t explicit_terms = 0;  // signal dictionary
  friend bool operator==(const ProfileClassSummary&, const ProfileClassSummary&) = default;
};
template <class F>
void describe(F& f, ProfileClassSummary& c) {
  f.record("ProfileClassSummary");
  f("app_class", c.app_class);
  f("terms", c.terms);
  f("explicit_terms", c.explicit_terms);
}

struct ProfileTotals {
  std::int64_t terms = 0, explicit_terms = 0, app_classes = 0, events = 0, corrections = 0, near_misses = 0;
  friend bool operator==(const ProfileTotals&, const ProfileTotals&) = default;
};

// Observed, undismissed terms seen at least 3 times over at least one whole day.
StoreResult<std::vector<ProfileTerm>> list_profile_offers(const Connection& db, std::uint32_t limit);
// Dictionary-signal terms of the class and of "unknown".
StoreResult<std::vector<ProfileTerm>> list_profile_dictionary_terms(const Connection& db, std::string_view app_class,
                                                                    std::uint32_t limit);
StoreResult<std::optional<ProfileTerm>> get_profile_term(const Connection& db, std::int64_t id);
StoreResult<std::vector<ProfileTerm>> list_profile_top_terms(const Connection& db, std::uint32_t limit);
StoreResult<std::vector<ProfileClassSummary>> profile_by_app_class(const Connection& db);
StoreResult<ProfileTotals> profile_totals(const Connection& db);
StoreResult<bool> promote_profile_term(const Connection& db, std::int64_t id);
StoreResult<bool> dismiss_profile_term(const Connection& db, std::int64_t id);
StoreResult<std::int64_t> insert_profile_event(const Connection& db, ProfileEventKind kind, std::string_view heard,
                                               std::string_view written, std::string_view app_class);
// Deletes every term and event in one transaction; the number of rows deleted from both.
StoreResult<std::int64_t> reset_voice_profile(const Connection& db);

}  // namespace kivo::store
