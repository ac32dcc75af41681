#include "kivo/store/notifications.hpp"

#include <algorithm>

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/history.hpp"

namespace kivo::store {

namespace {

constexpr std::string_view kTarget = "kivo_store::notifications";

StoreResult<Notification> read_notification_row(const Statement& s) {
  Notification n;
  n.id = KIVO_TRY(s.get_int("id"));
  n.kind = parse_notification_kind(KIVO_TRY(s.get_text("kind")));
  n.title = KIVO_TRY(s.get_text("title"));
  n.body = KIVO_TRY(s.get_opt_text("body"));
  n.created_at = KIVO_TRY(s.get_text("created_at"));
  n.read_at = KIVO_TRY(s.get_opt_text("read_at"));
  n.meeting_id = KIVO_TRY(s.get_opt_int("meeting_id"));
  return n;
}

}  // namespace

std::string_view notification_kind_text(NotificationKind kind) {
  switch (kind) {
    case NotificationKind::model:
      return "model";
    case NotificationKind::microphone:
      return "microphone";
    case NotificationKind::injection:
      return "injection";
    case NotificationKind::update:
      return "update";
    case NotificationKind::suggestion:
      return "suggestion";
    case NotificationKind::meeting:
      return "meeting";
    case NotificationKind::info:
      return "info";
  }
  return "info";
}

NotificationKind parse_notification_kind(std::string_view text) {
  for (auto k : {NotificationKind::model, NotificationKind::microphone, NotificationKind::injection,
                 NotificationKind::update, NotificationKind::suggestion, NotificationKind::meeting})
    if (text == notification_kind_text(k)) return k;
  return NotificationKind::info;
}

StoreResult<Notification> insert_notification(const Connection& db, NotificationKind kind, std::string_view title,
                                              std::optional<std::string_view> body,
                                              std::optional<std::int64_t> meeting) {
  if (trim_unicode_space(title).empty())
    return std::unexpected(StoreError::database("notifications: a notification needs a title"));
  auto n = KIVO_TRY(db.query_row<Notification>(
      "INSERT INTO notifications (kind, title, body, meeting_id) VALUES (?1, ?2, ?3, "
      "(SELECT id FROM meetings WHERE id = ?4)) RETURNING id, kind, title, body, created_at, read_at, meeting_id",
      {notification_kind_text(kind), title, body, meeting}, read_notification_row));
  log::debug("notification", {{"id", n.id}, {"kind", notification_kind_text(n.kind)}}, kTarget);
  return n;
}

StoreResult<std::vector<Notification>> list_notifications_newest(const Connection& db, std::uint32_t limit) {
  const std::uint32_t capped = std::min(limit, kMaxListRows);
  auto rows = KIVO_TRY(db.query_list<Notification>(
      "SELECT id, kind, title, body, created_at, read_at, meeting_id FROM notifications "
      "ORDER BY created_at DESC, id DESC "
      "LIMIT ?1",
      {capped}, read_notification_row));
  log::debug("notification list", {{"count", rows.size()}, {"limit", capped}}, kTarget);
  return rows;
}

StoreResult<std::int64_t> count_unread_notifications(const Connection& db) {
  return db.query_int("SELECT COUNT(*) FROM notifications WHERE read_at IS NULL");
}

StoreResult<std::int64_t> count_notifications(const Connection& db) {
  return db.query_int("SELECT COUNT(*) FROM notifications");
}

StoreResult<bool> set_notification_read(const Connection& db, std::int64_t id) {
  const auto changed =
      KIVO_TRY(db.execute("UPDATE notifications SET read_at = COALESCE(read_at, datetime('now')) WHERE id = ?1", {id}));
  const bool found = changed != 0;
  log::debug("notification mark read", {{"id", id}, {"found", found}}, kTarget);
  return found;
}

StoreResult<std::int64_t> set_all_notifications_read(const Connection& db) {
  const auto marked = KIVO_TRY(db.execute("UPDATE notifications SET read_at = datetime('now') WHERE read_at IS NULL"));
  log::debug("notification mark all read", {{"marked", marked}}, kTarget);
  return marked;
}

StoreResult<std::int64_t> prune_notifications_by_retention(const Connection& db, std::uint32_t days) {
  const auto removed =
      KIVO_TRY(db.execute("DELETE FROM notifications WHERE created_at < datetime('now', ?1)", {days_modifier(days)}));
  if (removed > 0) log::info("notifications pruned", {{"removed", removed}, {"retention_days", days}}, kTarget);
  return removed;
}

}  // namespace kivo::store
