#pragma once
// The notification rows as the inbox reads and writes them: the store's record family, with the
// inbox's own NewNotification.
#include "kivo/store/notifications.hpp"

namespace kivo::desktop {

using store::notification_kind_text;
using store::NotificationKind;
using StoredNotification = store::Notification;

struct NewNotification;
[[nodiscard]] store::StoreResult<StoredNotification> insert_notification(store::Connection& db,
                                                                         const NewNotification& n);
using store::count_notifications;
using store::count_unread_notifications;
using store::list_notifications_newest;
using store::prune_notifications_by_retention;
using store::set_all_notifications_read;
using store::set_notification_read;

}  // namespace kivo::desktop
