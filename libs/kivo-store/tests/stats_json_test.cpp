/*
 * Pins the exact JSON that write_fields gives for two store records, so a renamed key, a changed
 * order or a different null rule fails here. Both tests go through text(), which writes one record
 * with a fresh JsonWriter and returns the finished string.
 */
#include "kivo/store/stats_json.hpp"

#include <limits>

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::store;

namespace {
template <class T>
std::string text(const T& record) {
  JsonWriter w;
  write_fields(w, record);
  // finish() is called on the writer as an rvalue, so w must not be used after this line.
  return std::move(w).finish().value();
}
}  // namespace

TEST(StoreStatsJson, MeetingStorage) {
  EXPECT_EQ(text(MeetingStorageTotals{}),
            R"({"meetings":0,"audio_bytes":0,"video_bytes":0,"transcript_bytes":0,"recorded_ms":0})");
  // Five different values, so two swapped fields would show.
  EXPECT_EQ(text(MeetingStorageTotals{2, 10, 20, 30, 40}),
            R"({"meetings":2,"audio_bytes":10,"video_bytes":20,"transcript_bytes":30,"recorded_ms":40})");
}

TEST(StoreStatsJson, UsageInsightsNullsAndOrder) {
  UsageInsights empty;
  empty.retention = "30d";
  EXPECT_EQ(text(empty),
            R"({"dictations":0,"words":0,"wpm":null,"wpm_trailing_30d":null,"active_days":0,"first_day":null,)"
            R"("day_streak":0,"longest_streak":0,"calendar":[],"categories":[],"apps":[],"stored_dictations":0,)"
            R"("stored_words":0,"retention":"30d"})");

  UsageInsights u;
  u.dictations = 3;
  u.words = 40;
  u.wpm = 42.5;
  // NaN has no JSON form: the field is set, yet it comes out as null like the unset one above.
  u.wpm_trailing_30d = std::numeric_limits<double>::quiet_NaN();
  u.active_days = 2;
  u.first_day = "2026-12-01";
  u.day_streak = 1;
  u.longest_streak = 2;
  u.calendar = {{"2026-12-02", 2, 30}};
  u.categories = {{"editor", 3, 40}};
  // A missing app name becomes null, and rows keep the order given: 1 dictation stays ahead of 2.
  u.apps = {{std::nullopt, "other", false, 1, 5}, {"code.exe", "editor", true, 2, 35}};
  u.stored_dictations = 3;
  u.stored_words = 40;
  u.retention = "forever";
  EXPECT_EQ(text(u),
            R"({"dictations":3,"words":40,"wpm":42.5,"wpm_trailing_30d":null,"active_days":2,)"
            R"("first_day":"2026-12-01","day_streak":1,"longest_streak":2,)"
            R"("calendar":[{"day":"2026-12-02","dictations":2,"words":30}],)"
            R"("categories":[{"category":"editor","dictations":3,"words":40}],)"
            R"("apps":[{"app":null,"category":"other","overridden":false,"dictations":1,"words":5},)"
            R"({"app":"code.exe","category":"editor","overridden":true,"dictations":2,"words":35}],)"
            R"("stored_dictations":3,"stored_words":40,"retention":"forever"})");

  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    UsageInsights v;
    v.wpm = bad;
    const auto t = text(v);
    EXPECT_NE(t.find(R"("wpm":null)"), std::string::npos) << t;
  }
  UsageInsights frac;
  frac.wpm = 0.1;
  // The comma in the pattern ends the number, so 0.10000000000000001 would not match.
  EXPECT_NE(text(frac).find(R"("wpm":0.1,)"), std::string::npos);
}
