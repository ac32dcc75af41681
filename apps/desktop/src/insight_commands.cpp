// The insights family: the usage insights over the dictation history with the user's own app
// categories, and the meeting insights over a span of days.
#include "kivo/core/settings_file.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "notes/insights.hpp"

namespace kivo::desktop {

namespace {

using ipc::Answer;
using ipc::Call;

std::pair<std::vector<AppCategory>, Retention> insight_settings(AppState& state) {
  return state.settings->with([](const Settings& s) {
    return std::pair<std::vector<AppCategory>, Retention>{s.insights.apps, s.history_retention};
  });
}

Answer usage_insights(AppState& state) {
  auto [overrides, retention] = insight_settings(state);
  auto db = state.store.lock();
  auto r = notes::compute_usage_insights(*db, overrides, retention);
  if (!r) return std::unexpected(r.error().within("your usage could not be read").message());
  return ipc::answer_value(*r);
}

Answer insights(const shell::AppHandle&, AppState& state, const Call&) { return usage_insights(state); }

// An application's category as the user names it; none gives it back its own.
struct AppCategoryChoice {
  std::string app;
  std::optional<std::string> category;
};
template <class F>
void describe(F& f, AppCategoryChoice& a) {
  f.record("AppCategoryChoice");
  f("app", a.app);
  f("category", a.category);
}

Answer set_app_category(const shell::AppHandle&, AppState& state, const Call&, const AppCategoryChoice& a) {
  const auto& [app, category] = a;
  if (auto e = too_long(kAppNameBound, trim_unicode_space(app))) return std::unexpected(std::move(*e));
  auto saved = state.settings->with([&](Settings& s) -> CoreResult<void> {
    if (!notes::apply_app_category(s.insights.apps, app, category)) return {};
    return save_settings(s, state.config_path);
  });
  if (!saved) return std::unexpected("the category changed but could not be saved: " + saved.error().message());
  return usage_insights(state);
}

// The days of the meeting insights, each end open when not given.
struct DaySpan {
  std::optional<std::string> from;
  std::optional<std::string> to;
};
template <class F>
void describe(F& f, DaySpan& a) {
  f.record("DaySpan");
  f("from", a.from);
  f("to", a.to);
}

Answer meeting_insights(const shell::AppHandle&, AppState& state, const Call&, const DaySpan& a) {
  auto r = notes::meeting_insights_answer(state.store, a.from, a.to);
  if (!r) return std::unexpected(r.error().message());
  return ipc::answer_value(*r);
}

}  // namespace

void bind_insight_commands(CommandBinder& c) {
  c.on("insights", Kind::asynchronous, insights).takes_nothing().answers<store::UsageInsights>();
  c.on("set_app_category", Kind::asynchronous, set_app_category).answers<store::UsageInsights>();
  c.on("meeting_insights", Kind::asynchronous, meeting_insights).answers<notes::MeetingInsights>();
}

}  // namespace kivo::desktop
