#pragma once
// The notification rows as the inbox reads and writes them, over the store's connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/store/sql.hpp"

namespace kivo::desktop {

enum class NotificationKind : std::uint8_t;
struct NewNotification;

struct StoredNotification {
  std::int64_t id = 0;
  std::string kind;  // one of the seven texts; an unknown stored text reads as "info"
  std::string title;
  std::optional<std::string> body;
  std::string created_at;
  std::optional<std::string> read_at;
};

store::StoreResult<StoredNotification> insert_notification(store::Connection& db, const NewNotification& n);
store::StoreResult<std::vector<StoredNotification>> list_notifications_newest(store::Connection& db,
                                                                              std::uint32_t limit);
store::StoreResult<std::int64_t> count_notifications(store::Connection& db);
store::StoreResult<std::int64_t> count_unread_notifications(store::Connection& db);
store::StoreResult<bool> set_notification_read(store::Connection& db, std::int64_t id);
store::StoreResult<std::int64_t> set_all_notifications_read(store::Connection& db);
store::StoreResult<std::int64_t> prune_notifications_by_retention(store::Connection& db, std::uint32_t days);

}  // namespace kivo::desktop
