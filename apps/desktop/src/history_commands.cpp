// The dictation history family: pages and searches, totals, deleting one dictation or all of them,
// pruning by age, the two retention settings, and the purge of the stored dictation audio.
#include "kivo/core/json_writer.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/sizes.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/dictation_deletes.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/insights.hpp"
#include "kivo/store/paths.hpp"

#include "app_error.hpp"
#include "command_interface.hpp"
#include "command_support.hpp"

namespace kivo::desktop {

namespace {

constexpr std::uint32_t kDefaultPage = 50;

// One page of the history as `list_history` answers it: the entries, newest first, where the next
// page starts (absent on the last), and how many entries the search finds in all.
struct HistoryListing {
  std::vector<store::HistoryEntry> items;
  std::optional<std::int64_t> next;
  std::int64_t total = 0;
};
template <class F>
void describe(F& f, HistoryListing& p) {
  f.record("HistoryPage");
  f("items", p.items);
  f("next", p.next);
  f("total", p.total);
}

// A page of the history: the search (none or blank: every dictation), the row it starts before and
// how many rows it holds.
struct HistoryQuery {
  std::optional<std::string> query;
  std::optional<std::int64_t> before;
  std::optional<std::uint32_t> limit;
};
template <class F>
void describe(F& f, HistoryQuery& a) {
  f.record("HistoryQuery");
  f("query", a.query);
  f("before", a.before);
  f("limit", a.limit);
}

ipc::Answer list_history(const shell::AppHandle&, AppState& state, const ipc::Call&, const HistoryQuery& a) {
  const auto& query = a.query;
  const store::HistoryPageRequest req{a.before, a.limit.value_or(kDefaultPage)};
  store::StoreResult<store::HistoryPage> page;
  store::StoreResult<std::int64_t> total;
  {
    auto db = state.store.lock();
    if (!query || trim_unicode_space(*query).empty()) {
      page = store::list_history_page(*db, req);
      total = store::count_history(*db);
    } else {
      page = store::search_history_page(*db, *query, req);
      total = store::count_history_matches(*db, *query);
    }
  }
  if (!page) return fail("the history could not be read", page.error().message());
  if (!total) return fail("the history could not be read", total.error().message());
  return ipc::answer_value(HistoryListing{std::move(page->entries), page->next_before, *total});
}

// The history page's totals.
struct HistoryStats {
  std::int64_t dictations = 0;
  std::int64_t words = 0;
  std::optional<double> wpm;
  std::optional<double> wpm_trailing_30d;
  std::int64_t day_streak = 0;
  std::int64_t dictations_ever = 0;
  std::uint64_t database_bytes = 0;
  std::int64_t dictation_audio_bytes = 0;
};
template <class F>
void describe(F& f, HistoryStats& s) {
  f.record("HistoryStats");
  f("dictations", s.dictations);
  f("words", s.words);
  f("wpm", s.wpm);
  f("wpm_trailing_30d", s.wpm_trailing_30d);
  f("day_streak", s.day_streak);
  f("dictations_ever", s.dictations_ever);
  f("database_bytes", s.database_bytes);
  f("dictation_audio_bytes", s.dictation_audio_bytes);
}

// What deleting the whole history removed, and the database's size before and after.
struct HistoryCleared {
  std::uint64_t removed = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::uint64_t audio_bytes = 0;
};
template <class F>
void describe(F& f, HistoryCleared& c) {
  f.record("HistoryCleared");
  f("removed", c.removed);
  f("bytes_before", c.bytes_before);
  f("bytes_after", c.bytes_after);
  f("audio_bytes", c.audio_bytes);
}

ipc::Answer history_stats(AppState& state) {
  store::StoreResult<store::HistoryStatsTotals> totals;
  store::StoreResult<store::UsageTotals> usage;
  store::StoreResult<std::uint64_t> db_bytes;
  std::expected<std::int64_t, std::error_code> audio_bytes;
  {
    auto db = state.store.lock();
    totals = store::history_stats_totals(*db);
    usage = store::usage_totals(*db);
    db_bytes = store::database_size_bytes(*db);
    audio_bytes = listed_folder_bytes(store::dictations_dir(state.data_dir));
  }
  for (const store::StoreError* e :
       {totals ? nullptr : &totals.error(), usage ? nullptr : &usage.error(), db_bytes ? nullptr : &db_bytes.error()})
    if (e) return fail("the history totals could not be read", e->message());
  // A recordings folder that is there and cannot be listed holds recordings of an unknown size, not
  // none (one that is not there holds none).
  if (!audio_bytes)
    return fail("the history totals could not be read",
                "the dictations folder could not be listed: " + audio_bytes.error().message());
  const auto streaks = store::streaks_from_days(totals->days.today, totals->days.days);
  return ipc::answer_value(HistoryStats{totals->count, totals->usage.words, totals->usage.wpm,
                                        totals->usage.wpm_trailing_30d, streaks.current, usage->dictations, *db_bytes,
                                        *audio_bytes});
}

// The recording is set aside before the row goes and removed after it (dictation_deletes.hpp): a
// recording that cannot be moved keeps its dictation, and a refused row delete puts it back.
ipc::Answer delete_history_entry(const shell::AppHandle&, AppState& state, const ipc::Call&, const RecordId& a) {
  auto deleted = store::delete_dictation(state.store, state.data_dir, a.id);
  if (deleted) return ipc::answer_bool(*deleted);
  if (deleted.error().kind() == store::StoreError::Kind::io)
    return fail("the dictation's audio could not be deleted, so the dictation was kept", deleted.error().detail());
  return fail("the dictation could not be deleted", deleted.error().message());
}

ipc::Answer clear_history(AppState& state) {
  // A recording that cannot be set aside, or a refused delete of the rows, keeps every dictation with
  // its recording.
  const auto cleared = store::clear_dictations(state.store, state.data_dir);
  if (!cleared) return fail("the history could not be deleted", cleared.error().message());
  if (!cleared->audio_bytes)
    return fail("the dictations were deleted but not every recording", cleared->audio_bytes.error().message());
  return ipc::answer_value(HistoryCleared{cleared->rows.removed, cleared->rows.bytes_before, cleared->rows.bytes_after,
                                          *cleared->audio_bytes});
}

// How many days of the history to keep; none: as the retention setting says.
struct KeptDays {
  std::optional<std::uint32_t> days;
};
template <class F>
void describe(F& f, KeptDays& a) {
  f.record("KeptDays");
  f("days", a.days);
}

ipc::Answer prune_history(const shell::AppHandle&, AppState& state, const ipc::Call&, const KeptDays& a) {
  const auto& days = a.days;
  const Retention retention = days ? Retention::for_days(*days) : settings_copy(state).history_retention;
  // In short holds: a dictation finishing meanwhile waits for one of them, not for the whole prune.
  const auto removed = store::prune_history_by_retention(state.store, retention);
  if (!removed) return fail("the history could not be pruned", removed.error().message());
  return ipc::answer_uint(*removed);
}

// A retention given by the user: a text that is not one is refused, never read as the default (a
// typo must not prune at once).
struct RetentionChoice {
  std::string value;
};
template <class F>
void describe(F& f, RetentionChoice& a) {
  f.record("RetentionChoice");
  f("value", a.value);
}
AppResult<Retention> read_retention_value(const RetentionChoice& a) {
  if (auto r = parse_retention_strict(a.value)) return *r;
  return app_error(debug_quoted(a.value) + " is not a retention: use never, forever or a number of days such as 30d");
}

ipc::Answer set_history_retention(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                  const RetentionChoice& a) {
  auto retention = KIVO_TRY(as_text(read_retention_value(a)));
  auto change = change_settings(state, [&](Settings& s) { s.history_retention = retention; });
  // After the settings lock is let go, in short holds of the store lock: a dictation reads the
  // settings and writes its row meanwhile.
  const auto removed = store::prune_history_by_retention(state.store, retention);
  if (!change.saved) return fail("the retention is in force but could not be saved", change.saved.error().message());
  if (!removed)
    return fail("the retention is saved but the older dictations could not be deleted", removed.error().message());
  log::info("history retention changed", {{"retention", format_retention(retention)}, {"removed", *removed}},
            kCommandsTarget);
  return answer_settings(change.copy);
}

ipc::Answer set_dictation_audio_retention(const shell::AppHandle&, AppState& state, const ipc::Call&,
                                          const RetentionChoice& a) {
  auto retention = KIVO_TRY(as_text(read_retention_value(a)));
  auto change = change_settings(state, [&](Settings& s) { s.dictation_audio_retention = retention; });
  const std::uint64_t freed = store::sweep_dictation_audio(state.store, state.data_dir, retention);
  if (!change.saved) return fail("the window is in force but could not be saved", change.saved.error().message());
  log::info("dictation audio retention changed", {{"retention", format_retention(retention)}, {"freed", freed}},
            kCommandsTarget);
  return answer_settings(change.copy);
}

}  // namespace

void bind_history_commands(CommandBinder& c) {
  c.on("list_history", Kind::asynchronous, list_history).answers<HistoryListing>();
  c.on("history_stats", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return history_stats(state); })
      .takes_nothing()
      .answers<HistoryStats>();
  c.on("delete_history_entry", Kind::asynchronous, delete_history_entry).answers<bool>();
  c.on("clear_history", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return clear_history(state); })
      .takes_nothing()
      .answers<HistoryCleared>();
  c.on("prune_history", Kind::asynchronous, prune_history).answers<std::uint64_t>();
  c.on("set_history_retention", Kind::asynchronous, set_history_retention).answers<Settings>();
  c.on("set_dictation_audio_retention", Kind::asynchronous, set_dictation_audio_retention).answers<Settings>();
  c.on("purge_dictation_audio", Kind::asynchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) {
         auto freed = store::purge_dictation_audio_files(state.store, state.data_dir);
         if (!freed) return fail("the recordings could not be deleted", freed.error().message());
         return ipc::answer_uint(*freed);
       })
      .takes_nothing()
      .answers<std::uint64_t>();
}

}  // namespace kivo::desktop
