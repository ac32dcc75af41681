#pragma once
// The answers of the notes and insights commands that read the store: the stored notes of a
// meeting, the readable-transcript state, the usage insights and the meeting insights. Each takes
// the locked connection (or the handle, where it holds the lock for a group of reads) and answers
// JSON text or the command's error text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kivo/core/retention.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/store/database.hpp"

#include "app_error.hpp"

namespace kivo::notes {

using desktop::AppResult;

// The stored notes of a meeting, "null" when there is no row; a store failure is the error "the
// meeting's notes could not be read: {}".
AppResult<std::string> meeting_notes_answer(const store::Connection& db, std::int64_t meeting_id);
// The readable-transcript job with its line counts, "null" without a job row; a store failure is the
// error "the readable transcript could not be read: {}".
AppResult<std::string> meeting_polish_answer(const store::Connection& db, std::int64_t meeting_id);

// The usage insights JSON, or the store error's text.
AppResult<std::string> compute_usage_insights(const store::Connection& db, const std::vector<AppCategory>& overrides,
                                              const Retention& retention);
// The edit of `set_app_category` on the override list; true when the list changed.
bool apply_app_category(std::vector<AppCategory>& overrides, std::string_view app,
                        const std::optional<std::string>& category);

// The meeting insights over [from, to] (to absent: today), or one of the refusal texts.
AppResult<std::string> meeting_insights_answer(const store::StoreHandle& store, const std::optional<std::string>& from,
                                               const std::optional<std::string>& to);

}  // namespace kivo::notes
