/*
 * Unpacks the inbox's NewNotification into the store's insert arguments, viewing the body text
 * without copying it when present.
 */
#include "notification_records.hpp"

#include "desktop.hpp"

namespace kivo::desktop {

store::StoreResult<StoredNotification> insert_notification(store::Connection& db, const NewNotification& n) {
  std::optional<std::string_view> body;
  if (n.body) body = *n.body;
  return store::insert_notification(db, n.kind, n.title, body, n.meeting_id);
}

}  // namespace kivo::desktop
