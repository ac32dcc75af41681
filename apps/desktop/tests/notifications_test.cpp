// The notification inbox on a real database.
#include <thread>

#include "notification_records.hpp"
#include "support.hpp"

using namespace kivo;
using namespace kivo::desktop;
using namespace kivo::desktop::testing;

namespace {

// Tests the inbox from posting to pruning: post_notification stores a row and emits an event, the
// commands list, count, mark and prune the rows, and a listener keeps each payload so that events
// and answers can both be checked. Tests read the payloads without the lock, which works because
// posting is over by then: the post has returned on the same thread, or the posting threads are
// joined. Commands are called directly, with ok() giving their JSON, or by name through the
// dispatcher where arguments or error answers matter.
struct Inbox : Harness {
  std::vector<nlohmann::ordered_json> payloads;
  explicit Inbox(const std::string& name) : Harness(name) {
    // The listener may run on several posting threads at once, so it appends under the mutex.
    // Tests look at the payloads right after a post, so they depend on the event being delivered
    // before post returns.
    handle.listen("kivo://notification", [this](std::string_view, const nlohmann::ordered_json& p) {
      std::lock_guard lk(mu);
      payloads.push_back(p);
    });
  }
  void post(std::string title, NotificationKind kind = NotificationKind::meeting,
            std::optional<std::string> body = std::nullopt) {
    post_notification(handle, {std::move(title), std::move(body), kind, std::nullopt});
  }
  // The store is locked for this one batch and released on return, so the next command can take
  // it. A failing batch is recorded as a test failure, but ASSERT_TRUE leaves only this helper and
  // the test goes on.
  void sql(const std::string& s) {
    auto db = state->store.lock();
    ASSERT_TRUE(db->execute_batch(s));
  }
  std::mutex mu;
};

// The answer as the page reads it: the record written from its field list.
template <class T>
nlohmann::ordered_json ok(const AppResult<T>& r) {
  // A failed result is reported with its message and turned into null JSON, because dereferencing
  // a result without a value would not be valid.
  EXPECT_TRUE(r) << (r ? std::string() : r.error().message());
  if (!r) return nlohmann::ordered_json();
  JsonWriter w;
  write_field_value(w, *r);
  return nlohmann::ordered_json::parse(std::move(w).finish().value());
}

}  // namespace

TEST(Notifications, PostingStoresTheRowAndEmitsTheNewestFifty) {
  LogCapture logs;
  Inbox h("notif-post");
  h.post("Notes ready", NotificationKind::meeting, "Weekly sync");
  ASSERT_EQ(h.payloads.size(), 1u);
  const auto& p = h.payloads[0];
  EXPECT_EQ(p["unread"], 1);
  EXPECT_EQ(p["total"], 1);
  ASSERT_EQ(p["items"].size(), 1u);
  EXPECT_EQ(p["items"][0]["title"], "Notes ready");
  EXPECT_EQ(p["items"][0]["body"], "Weekly sync");
  EXPECT_EQ(p["items"][0]["kind"], "meeting");
  EXPECT_EQ(p["items"][0]["read"], false);
  auto posted = logs.with("notification posted");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]["kind"], "meeting");
  // The JSON form: keys in their fixed order, an absent body as null.
  h.post("Speech model installed", NotificationKind::model);
  auto inbox = ok(list_notifications_command(*h.state, 50));
  EXPECT_EQ(inbox.dump().substr(0, 10), "{\"items\":[");
  auto first = inbox["items"][0];
  // The parsed JSON is the ordered type, which keeps keys as they stood in the text. A sorting
  // JSON type would hide a change of order here.
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "title", "body", "created_at", "read", "meeting_id"}));
  EXPECT_TRUE(first["body"].is_null());
  EXPECT_TRUE(first["meeting_id"].is_null());
  // 60 posts: the event carries 50 items but counts every unread row.
  for (int i = 0; i < 60; ++i) h.post("n" + std::to_string(i));
  EXPECT_EQ(h.payloads.back()["items"].size(), 50u);
  // The two posts above plus these 60 make 62, and none has been read, so both counts are 62
  // although only 50 items travel.
  EXPECT_EQ(h.payloads.back()["unread"], 62);
  EXPECT_EQ(h.payloads.back()["total"], 62);
}

// A notification about one meeting carries its id in the event and the answers, so opening it can
// show that meeting; once the meeting is deleted it stays, about no meeting.
TEST(Notifications, ANotificationAboutAMeetingNamesIt) {
  Inbox h("notif-meeting");
  h.sql("INSERT INTO meetings (id, correlation_id) VALUES (7, 'm7');");
  post_notification(h.handle, {"Notes ready", "Weekly sync", NotificationKind::meeting, 7});
  ASSERT_EQ(h.payloads.size(), 1u);
  EXPECT_EQ(h.payloads[0]["items"][0]["meeting_id"], 7);
  EXPECT_EQ(ok(list_notifications_command(*h.state, 50))["items"][0]["meeting_id"], 7);
  // Plain SQL removes the meeting, so no command has a chance to detach the notification first.
  // The row must stay and lose its meeting id all the same.
  h.sql("DELETE FROM meetings WHERE id = 7;");
  auto inbox = ok(list_notifications_command(*h.state, 50));
  ASSERT_EQ(inbox["items"].size(), 1u);
  EXPECT_TRUE(inbox["items"][0]["meeting_id"].is_null());
}

TEST(Notifications, NothingIsStoredWhileSwitchedOffOrForABlankTitle) {
  LogCapture logs;
  Inbox h("notif-off");
  // The switch is flipped on the running state, so each post has to look at the current setting
  // and not at one read at start.
  h.state->settings->with([&](auto& v) { v.notifications_enabled = false; });
  h.post("Recording started");
  EXPECT_TRUE(h.payloads.empty());
  EXPECT_TRUE(logs.has("notifications are switched off; not stored"));
  h.state->settings->with([&](auto& v) { v.notifications_enabled = true; });
  // Three spaces count as no title. The refusal comes back as a log entry, not as an exception to
  // the poster.
  h.post("   ");
  EXPECT_TRUE(h.payloads.empty());
  auto w = logs.with("notification not stored");
  ASSERT_EQ(w.size(), 1u);
  // The store's display text of its refusal (the store prefixes its error kind).
  EXPECT_TRUE(w[0]["error"].get<std::string>().ends_with("notifications: a notification needs a title"))
      << w[0]["error"];
  // The empty payload list showed only that no event went out; this count shows that neither
  // attempt left a row.
  EXPECT_EQ(ok(unread_notifications_command(*h.state)), 0);
  // The commands still work while posting is off.
  h.post("kept");
  h.state->settings->with([&](auto& v) { v.notifications_enabled = false; });
  EXPECT_EQ(ok(list_notifications_command(*h.state, 50))["total"], 1);
}

TEST(Notifications, LimitsOrderingAndUnknownKinds) {
  Inbox h("notif-limits");
  // Same second for all: the higher id comes first. Older rows sort after.
  h.sql(
      "INSERT INTO notifications (created_at, kind, title) VALUES ('2026-01-01 10:00:00', 'meeting', 'a'),"
      " ('2026-01-01 10:00:00', 'model', 'b'), ('2026-01-01 09:00:00', 'calendar', 'old');");
  // These 250 rows are dated a year earlier than the three above, so they fill up the table
  // without disturbing the order under test: 250 + 3 = 253.
  for (int i = 0; i < 250; ++i)
    h.sql("INSERT INTO notifications (created_at, kind, title) VALUES ('2025-01-01 00:00:00', 'info', 'x');");
  // A limit of zero empties the list but not the counts, which cover the whole table.
  auto zero = ok(list_notifications_command(*h.state, 0));
  EXPECT_TRUE(zero["items"].empty());
  EXPECT_EQ(zero["unread"], 253);
  EXPECT_EQ(zero["total"], 253);
  // A limit of 1000 is cut to 200, although 253 rows are there to return.
  EXPECT_EQ(ok(list_notifications_command(*h.state, 1000))["items"].size(), 200u);
  auto three = ok(list_notifications_command(*h.state, 3));
  EXPECT_EQ(three["items"][0]["title"], "b");
  EXPECT_EQ(three["items"][1]["title"], "a");
  EXPECT_EQ(three["items"][2]["title"], "old");
  EXPECT_EQ(three["items"][2]["kind"], "info");  // a kind this build does not know
}

TEST(Notifications, MarkingKeepsTheFirstReadTimeAndPruningRemovesOldRows) {
  LogCapture logs;
  Inbox h("notif-mark");
  h.sql(
      "INSERT INTO notifications (id, created_at, kind, title) VALUES (1, datetime('now', '-40 days'), 'info', 'old'),"
      " (2, datetime('now', '-1 days'), 'info', 'recent'), (3, datetime('now'), 'info', 'new');");
  auto r = ok(mark_notification_read_command(*h.state, 2, 50));
  EXPECT_EQ(r["unread"], 2);
  // The read time is moved to a date the command could not write itself. Two marks within the same
  // second would otherwise look alike, and an overwritten time would go unnoticed.
  h.sql("UPDATE notifications SET read_at = '2020-01-01 00:00:00' WHERE id = 2;");
  ok(mark_notification_read_command(*h.state, 2, 50));
  {
    auto db = h.state->store.lock();
    EXPECT_EQ(*db->query_text("SELECT read_at FROM notifications WHERE id = 2"), "2020-01-01 00:00:00");
  }
  // An id that does not exist is no error.
  EXPECT_EQ(ok(mark_notification_read_command(*h.state, 999999, 50))["unread"], 2);
  auto all = ok(mark_all_notifications_read_command(*h.state, 50));
  EXPECT_EQ(all["unread"], 0);
  EXPECT_EQ(all["items"][0]["read"], true);
  // Only ids 1 and 3 were still unread; id 2 was marked before and is not counted again.
  EXPECT_EQ(logs.with("notifications marked read from the bell")[0]["marked"], 2);
  // With 30 days kept, only the 40 day old row goes, so 3 - 1 = 2 remain.
  EXPECT_EQ(ok(prune_notifications_command(*h.state, 30, 50))["total"], 2);
  auto pruned = logs.with("notifications pruned");
  ASSERT_EQ(pruned.size(), 1u);
  EXPECT_EQ(pruned[0]["removed"], 1);
  EXPECT_EQ(pruned[0]["retention_days"], 30);
  // Moves the rows a second into the past, so that they lie before a cutoff of zero days whichever
  // second the command runs in.
  h.sql("UPDATE notifications SET created_at = datetime('now', '-1 seconds');");
  EXPECT_EQ(ok(prune_notifications_command(*h.state, 0, 50))["total"], 0);
}

TEST(Notifications, CommandsThroughTheDispatcherCheckTheirArguments) {
  Inbox h("notif-args");
  h.post("one");
  struct Case {
    const char* command;
    nlohmann::ordered_json args;
    bool ok;
  };
  // A null limit is accepted, and so is 4294967295, the largest unsigned 32-bit value; one more, a
  // negative number or a fraction is refused. A number written as text is no id either.
  const Case cases[] = {
      {"list_notifications", {{"limit", nullptr}}, true},
      {"list_notifications", {{"limit", 4294967295u}}, true},
      {"list_notifications", {{"limit", -1}}, false},
      {"list_notifications", {{"limit", 1.5}}, false},
      {"list_notifications", {{"limit", 4294967296u}}, false},
      {"mark_notification_read", nlohmann::ordered_json::object(), false},
      {"mark_notification_read", {{"id", 1}}, true},
      {"mark_notification_read", {{"id", "1"}}, false},
      {"prune_notifications", {{"days", 30}, {"limit", 5}}, true},
      {"unread_notifications", nlohmann::ordered_json::object(), true},
  };
  for (const auto& c : cases) {
    auto r = invoke_handler(h.handle, c.command, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args.dump() << " " << r.value.dump();
    if (!c.ok) {
      EXPECT_TRUE(r.value.is_string());
    }
  }
  // The one notification was marked read by the call with id 1 above.
  EXPECT_EQ(invoke_handler(h.handle, "unread_notifications", {}).value, 0);
}

TEST(Notifications, ManyThreadsPostingAtOnceLoseNothing) {
  Inbox h("notif-threads");
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&h, t] {
      for (int i = 0; i < kEach; ++i) h.post("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(h.payloads.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(ok(unread_notifications_command(*h.state)), kThreads * kEach);
  // Every event carried a consistent snapshot: its total counts at least its own row.
  std::set<std::int64_t> totals;
  // Nothing is deleted here, so the total grows by one with each post. Two events whose counts
  // were taken after both inserts would carry the same total, and the set would be smaller than 8
  // * 25 = 200.
  for (auto& p : h.payloads) totals.insert(p["total"].get<std::int64_t>());
  EXPECT_EQ(totals.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*totals.rbegin(), kThreads * kEach);
}

TEST(Notifications, WithoutAppStateTheNotificationIsDropped) {
  LogCapture logs;
  // The application is built here without the Harness, so no state is registered when the post
  // looks for it.
  shell::Builder b(generate_context());
  auto app = std::move(*b.build());
  post_notification(app->handle(), {"x", std::nullopt, NotificationKind::model, std::nullopt});
  auto w = logs.with("no app state; notification dropped");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]["kind"], "model");
}

TEST(Notifications, ATitleThatIsNotUtf8ReachesAnswersAndEventsWithTheReplacementCharacter) {
  Inbox h("notif-utf8");
  // The byte C3 opens a two-byte sequence but a blank follows, and FF never occurs in UTF-8. Each
  // becomes one U+FFFD, which is EF BF BD in UTF-8.
  h.post("bad \xC3 title", NotificationKind::info, "body \xFF");
  ASSERT_EQ(h.payloads.size(), 1u);
  EXPECT_EQ(h.payloads[0]["items"][0]["title"], "bad \xEF\xBF\xBD title");
  EXPECT_EQ(h.payloads[0]["items"][0]["body"], "body \xEF\xBF\xBD");
  shell::CommandReply r;
  ASSERT_NO_THROW(r = invoke_handler(h.handle, "list_notifications", {}));
  ASSERT_TRUE(r.ok);
  std::string text;
  // The JSON library's dump throws by default on a string that is not valid UTF-8, hence the check
  // that no exception leaves this line.
  ASSERT_NO_THROW(text = shell::with_valid_utf8(r.value).dump());
  EXPECT_NE(text.find("bad \xEF\xBF\xBD title"), std::string::npos);
}

TEST(Notifications, AStoreFailureReachesTheAnswerWithTheStoresDisplayText) {
  Inbox h("notif-store-failure");
  h.sql("DROP TABLE notifications;");
  // The command's own sentence, then the store's display text with its "database: " prefix.
  const struct {
    const char* command;
    const char* text;
  } cases[] = {
      {"list_notifications", "the notifications could not be read: database: no such table: notifications"},
      {"unread_notifications", "the unread count could not be read: database: no such table: notifications"},
      {"mark_notification_read", "the notification could not be marked read: database: no such table: notifications"},
  };
  for (const auto& c : cases) {
    // The same id goes to all three commands though only marking uses it; the other two still
    // reach the store and report its failure, not an argument error.
    auto r = invoke_handler(h.handle, c.command, {{"id", 1}});
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.text) << c.command;
  }
  // The direct call must give the same sentence as the dispatcher, so the text is composed in the
  // command itself.
  auto direct = list_notifications_command(*h.state, 5);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), cases[0].text);
}
