// Notification rows: one statement per call, values only as bound parameters.
#include "notification_records.hpp"

#include <algorithm>

#include "desktop.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"

namespace kivo::desktop {

namespace {

constexpr std::string_view kTarget = "kivo_store::notifications";

std::string known_kind(std::string text) {
  for (auto k : {NotificationKind::model, NotificationKind::microphone, NotificationKind::injection,
                 NotificationKind::update, NotificationKind::suggestion, NotificationKind::meeting})
    if (text == notification_kind_text(k)) return text;
  return "info";
}

store::StoreResult<StoredNotification> read_row(const store::Statement& st) {
  StoredNotification n;
  n.id = KIVO_TRY(st.get_int("id"));
  n.kind = known_kind(KIVO_TRY(st.get_text("kind")));
  n.title = KIVO_TRY(st.get_text("title"));
  n.body = KIVO_TRY(st.get_opt_text("body"));
  n.created_at = KIVO_TRY(st.get_text("created_at"));
  n.read_at = KIVO_TRY(st.get_opt_text("read_at"));
  return n;
}

}  // namespace

store::StoreResult<StoredNotification> insert_notification(store::Connection& db, const NewNotification& n) {
  if (trim_unicode_space(n.title).empty())
    return std::unexpected(store::StoreError::invalid("a notification needs a title", "notifications"));
  const std::string_view kind = notification_kind_text(n.kind);
  auto row = db.query_row<StoredNotification>(
      "INSERT INTO notifications (kind, title, body) VALUES (?1, ?2, ?3) "
      "RETURNING id, kind, title, body, created_at, read_at",
      {kind, n.title, n.body}, read_row);
  if (row) log::debug("notification", {{"id", row->id}, {"kind", kind}}, kTarget);
  return row;
}

store::StoreResult<std::vector<StoredNotification>> list_notifications_newest(store::Connection& db,
                                                                              std::uint32_t limit) {
  const std::uint32_t clamped = std::min<std::uint32_t>(limit, 200);
  auto rows = db.query_list<StoredNotification>(
      "SELECT id, kind, title, body, created_at, read_at FROM notifications "
      "ORDER BY created_at DESC, id DESC LIMIT ?1",
      {clamped}, read_row);
  if (rows) log::debug("notification list", {{"count", rows->size()}, {"limit", clamped}}, kTarget);
  return rows;
}

store::StoreResult<std::int64_t> count_notifications(store::Connection& db) {
  return db.query_int("SELECT COUNT(*) FROM notifications");
}

store::StoreResult<std::int64_t> count_unread_notifications(store::Connection& db) {
  return db.query_int("SELECT COUNT(*) FROM notifications WHERE read_at IS NULL");
}

store::StoreResult<bool> set_notification_read(store::Connection& db, std::int64_t id) {
  auto n = KIVO_TRY(db.execute("UPDATE notifications SET read_at = COALESCE(read_at, datetime('now')) WHERE id = ?1", {id}));
  log::debug("notification mark read", {{"id", id}, {"found", n > 0}}, kTarget);
  return n > 0;
}

store::StoreResult<std::int64_t> set_all_notifications_read(store::Connection& db) {
  auto n = KIVO_TRY(db.execute("UPDATE notifications SET read_at = datetime('now') WHERE read_at IS NULL"));
  log::debug("notification mark all read", {{"marked", n}}, kTarget);
  return n;
}

store::StoreResult<std::int64_t> prune_notifications_by_retention(store::Connection& db, std::uint32_t days) {
  const std::string modifier = store::days_modifier(days);
  auto n = KIVO_TRY(db.execute("DELETE FROM notifications WHERE created_at < datetime('now', ?1)", {modifier}));
  if (n > 0) log::info("notifications pruned", {{"removed", n}, {"retention_days", days}}, kTarget);
  return n;
}

}  // namespace kivo::desktop
