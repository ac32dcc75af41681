// The notification inbox behind the bell: posting (stored, then the event with the newest 50), the
// inbox answer and its JSON form, and the bodies of the five notification commands.
#include "kivo/core/log.hpp"

#include "desktop.hpp"
#include "notification_records.hpp"

namespace kivo::desktop {

namespace {
constexpr std::string_view kPostTarget = "kivo_desktop_lib::notifications";
// Caps the items only: with 120 rows stored, an event carries 50 items but a total of 120, since
// the counts take no limit.
constexpr std::uint32_t kEventLimit = 50;
}  // namespace

// Makes three separate reads, so the caller holds the store lock across the call to keep the items
// and both counts in agreement. The first read that fails ends it, and no partial inbox is
// returned.
store::StoreResult<NotificationInbox> notification_inbox(store::Connection& db, std::uint32_t limit) {
  NotificationInbox inbox;
  for (auto& row : KIVO_TRY(list_notifications_newest(db, limit)))
    inbox.items.push_back({row.id, std::string(notification_kind_text(row.kind)), row.title, row.body, row.created_at,
                           row.read_at.has_value(), row.meeting_id});
  inbox.unread = KIVO_TRY(count_unread_notifications(db));
  inbox.total = KIVO_TRY(count_notifications(db));
  return inbox;
}

std::string serialize_notification_inbox(const NotificationInbox& inbox) {
  JsonWriter w;
  write_fields(w, inbox);
  return std::move(w).finish().value_or("null");  // no path in the inbox, the one value the writer refuses
}

// Returns nothing to its caller: each way it can fail ends in a log line, so posting never fails
// the work that triggered it.
void post_notification(const shell::AppHandle& app, const NewNotification& n) {
  const std::string_view kind = notification_kind_text(n.kind);
  AppState* state = app.valid() ? app.try_state<AppState>() : nullptr;
  if (!state) {
    log::warn("no app state; notification dropped", {{"kind", kind}}, kPostTarget);
    return;
  }
  // Checked before the store is touched: while notifications are off, no row is written and no
  // event is sent, so nothing turns up later when they are switched on.
  if (!state->settings->with([](const Settings& s) { return s.notifications_enabled; })) {
    log::debug("notifications are switched off; not stored", {{"kind", kind}}, kPostTarget);
    return;
  }
  // Declared outside the block so that it outlives the store lock, which is released before the
  // event is emitted.
  NotificationInbox inbox;
  {
    auto db = state->store.lock();
    auto row = insert_notification(*db, n);
    if (!row) {
      log::warn("notification not stored", {{"error", row.error().message()}, {"kind", kind}}, kPostTarget);
      return;
    }
    log::info("notification posted", {{"id", row->id}, {"kind", notification_kind_text(row->kind)}}, kPostTarget);
    auto built = notification_inbox(*db, kEventLimit);
    // The row stays stored here; it shows up with the next inbox that is read successfully.
    if (!built) {
      log::warn("notification stored but the bell was not told", {{"error", built.error().message()}}, kPostTarget);
      return;
    }
    inbox = std::move(*built);
  }
  if (auto r = app.emit(kNotificationEvent, inbox); !r)
    log::warn("could not emit the notification event", {{"error", r.error().text}}, kPostTarget);
}

namespace {

// One mutation and the inbox read under one store lock; errors carry the command's prefix.
template <class Mutate>
InboxResult mutate_then_inbox(AppState& state, std::uint32_t limit, std::string_view mutate_prefix, Mutate mutate) {
  // Filled under the lock and turned into an error after it is released; while it stays empty, the
  // call has succeeded.
  std::string failure;
  NotificationInbox inbox;
  {
    auto db = state.store.lock();
    // A failed mutation skips the inbox read. If the mutation succeeds and the read fails, the
    // caller gets the read error, but the change is not undone here.
    if (auto m = mutate(*db); !m) {
      failure = std::string(mutate_prefix) + m.error().message();
    } else if (auto built = notification_inbox(*db, limit); !built) {
      failure = "the notifications could not be read: " + built.error().message();
    } else {
      inbox = std::move(*built);
    }
  }
  if (!failure.empty()) return app_error(std::move(failure));
  return inbox;
}

}  // namespace

InboxResult list_notifications_command(AppState& state, std::uint32_t limit) {
  // The mutation does nothing and cannot fail, so the empty prefix is never used.
  return mutate_then_inbox(state, limit, "", [](store::Connection&) -> store::StoreResult<void> { return {}; });
}

InboxResult mark_notification_read_command(AppState& state, std::int64_t id, std::uint32_t limit) {
  return mutate_then_inbox(state, limit, "the notification could not be marked read: ", [id](store::Connection& db) {
    return set_notification_read(db, id);
  });
}

InboxResult mark_all_notifications_read_command(AppState& state, std::uint32_t limit) {
  return mutate_then_inbox(state, limit, "the notifications could not be marked read: ", [](store::Connection& db) {
    auto n = set_all_notifications_read(db);
    if (n) log::debug("notifications marked read from the bell", {{"marked", *n}}, "kivo_desktop_lib::commands");
    // The helper only tests this result for success, so the number of rows marked reaches the log
    // and not the caller.
    return n;
  });
}

InboxResult prune_notifications_command(AppState& state, std::uint32_t days, std::uint32_t limit) {
  return mutate_then_inbox(state, limit, "the notifications could not be pruned: ", [days](store::Connection& db) {
    return prune_notifications_by_retention(db, days);
  });
}

// Reads the count alone, without building an inbox, and changes nothing.
AppResult<std::int64_t> unread_notifications_command(AppState& state) {
  auto db = state.store.lock();
  auto n = count_unread_notifications(*db);
  if (!n) return std::unexpected("the unread count could not be read: " + n.error().message());
  return *n;
}

}  // namespace kivo::desktop
