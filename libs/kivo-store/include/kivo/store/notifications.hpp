#pragma once
// Notification records: the local notification centre's rows (insert, newest-first list, counts,
// mark read, mark all read, prune by age). Each takes the locked connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/error.hpp"
#include "kivo/store/sql.hpp"

namespace kivo::store {

enum class NotificationKind : std::uint8_t {
  model = 0,
  microphone = 1,
  injection = 2,
  update = 3,
  suggestion = 4,
  meeting = 5,
  info = 6,
};

// "model", "microphone", "injection", "update", "suggestion", "meeting", "info".
std::string_view notification_kind_text(NotificationKind kind);
// Exact, case-sensitive; any other text reads as info.
NotificationKind parse_notification_kind(std::string_view text);

struct Notification {
  std::int64_t id = 0;
  NotificationKind kind = NotificationKind::info;
  std::string title;
  std::optional<std::string> body;
  std::string created_at;              // SQLite UTC text
  std::optional<std::string> read_at;  // absent: unread
  std::optional<std::int64_t> meeting_id;  // the meeting it is about; cleared when the meeting goes
  friend bool operator==(const Notification&, const Notification&) = default;
};

// Refuses a title that is empty once white space is trimmed ("notifications: a notification needs
// a title"); the title is stored as passed. `meeting` names the meeting it is about; an id with no
// meeting (deleted meanwhile) is stored as none.
StoreResult<Notification> insert_notification(const Connection& db, NotificationKind kind, std::string_view title,
                                              std::optional<std::string_view> body,
                                              std::optional<std::int64_t> meeting = std::nullopt);
// At most 200, newest first (ties by id).
StoreResult<std::vector<Notification>> list_notifications_newest(const Connection& db, std::uint32_t limit);
StoreResult<std::int64_t> count_unread_notifications(const Connection& db);
StoreResult<std::int64_t> count_notifications(const Connection& db);
// True when the id exists (also when it was read already; the first read time stays).
StoreResult<bool> set_notification_read(const Connection& db, std::int64_t id);
StoreResult<std::int64_t> set_all_notifications_read(const Connection& db);
// Deletes rows created more than `days` days ago, read or not.
StoreResult<std::int64_t> prune_notifications_by_retention(const Connection& db, std::uint32_t days);

}  // namespace kivo::store
