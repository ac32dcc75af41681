// The voice profile's sightings and events as dictation records them.
#include <gtest/gtest.h>

#include "kivo/store/paths.hpp"
#include "kivo/testing/fresh_dir.hpp"

#include "dictation/records.hpp"

using namespace kivo;
using namespace kivo::dictation;

// The steps run in order against one database, so each expected count includes the sightings of
// the steps before it.
TEST(VoiceProfile, SightingsNeverMoveASignalDown) {
  const auto dir = kivo::testing::fresh_dir("profile");
  auto db = store::open_database(dir / "kivo.sqlite");
  ASSERT_TRUE(db);
  struct Step {
    const char* term;
    const char* cls;
    const char* signal;
    const char* want_term;
    const char* want_signal;
    int want_occurrences;
  };
  // All six steps share the match key "kubernetes", so the class alone picks the row. The prose
  // step starts a row at 1 while the editor row stays at 3, which is why the fifth step expects 4.
  // That step also takes over the spelling, because its signal is "dictionary"; the correction
  // after it raises only the count, to 5.
  const Step steps[] = {
      {"Kubernetes", "editor", "observed", "Kubernetes", "observed", 1},
      {"kubernetes", "editor", "correction", "Kubernetes", "correction", 2},
      {"KUBERNETES", "editor", "observed", "Kubernetes", "correction", 3},
      {"Kubernetes", "prose", "observed", "Kubernetes", "observed", 1},  // another class, another row
      {"K8s-Kubernetes", "editor", "dictionary", "K8s-Kubernetes", "dictionary", 4},
      {"kubernetes", "editor", "correction", "K8s-Kubernetes", "dictionary", 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.term) + " " + s.signal);
    ASSERT_TRUE(record_profile_term(*db, s.term, "kubernetes", s.cls, s.signal));
    auto row = db->query_row<std::tuple<std::string, std::string, std::int64_t>>(
        "SELECT term, signal, occurrences FROM profile_terms WHERE match_key = 'kubernetes' AND app_class = ?1",
        {s.cls},
        [](const store::Statement& st) -> store::StoreResult<std::tuple<std::string, std::string, std::int64_t>> {
          return std::tuple{*st.get_text(0), *st.get_text(1), *st.get_int(2)};
        });
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<0>(*row), s.want_term);
    EXPECT_EQ(std::get<1>(*row), s.want_signal);
    EXPECT_EQ(std::get<2>(*row), s.want_occurrences);
  }

  // The connection moves into the handle here, so every later query has to go through the handle
  // and not through db.
  store::StoreHandle handle(std::move(*db));
  // A correction effect is one event and one sighting; retention never writes nothing at all.
  std::vector<std::pair<text::StageKind, text::FormatEffect>> effects{
      {text::StageKind::dictionary, text::FormatEffect{"Grafana", std::nullopt, "correction", 1}}};
  record_voice_profile_events(handle, "we use Grafana", 0, effects, /*allowed=*/false);
  // A failed query gives -1, which cannot pass for the 0 or the 1 expected below.
  auto count = [&](const char* sql) {
    auto l = handle.lock();
    return l->query_row<std::int64_t>(sql, {}, [](const store::Statement& st) { return st.get_int(0); }).value_or(-1);
  };
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_events"), 0);
  record_voice_profile_events(handle, "we use Grafana", 0, effects, /*allowed=*/true);
  // The effect carries no detail, so heard is stored as an empty string.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM profile_events WHERE kind = 'correction' AND heard = '' AND written = 'Grafana'"), 1);
  // This counts rows, not occurrences: were "Grafana" also picked up as a candidate from the text,
  // it would land on the same row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM profile_terms WHERE term = 'Grafana' AND app_class = 'editor'"), 1);
}
