#include "kivo/store/stats_json.hpp"

#include <limits>

#include <gtest/gtest.h>

using namespace kivo::store;

TEST(StoreStatsJson, MeetingStorage) {
  EXPECT_EQ(serialize_meeting_storage(MeetingStorageTotals{}).value(),
            R"({"meetings":0,"audio_bytes":0,"video_bytes":0,"transcript_bytes":0,"recorded_ms":0})");
  EXPECT_EQ(serialize_meeting_storage(MeetingStorageTotals{2, 10, 20, 30, 40}).value(),
            R"({"meetings":2,"audio_bytes":10,"video_bytes":20,"transcript_bytes":30,"recorded_ms":40})");
  auto failed = serialize_meeting_storage(std::unexpected(std::string("Could not delete the meeting: database: x")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Could not delete the meeting: database: x");
}

TEST(StoreStatsJson, UsageInsightsNullsAndOrder) {
  UsageInsights empty;
  empty.retention = "30d";
  EXPECT_EQ(serialize_usage_insights(empty).value(),
            R"({"dictations":0,"words":0,"wpm":null,"wpm_trailing_30d":null,"active_days":0,"first_day":null,)"
            R"("day_streak":0,"longest_streak":0,"calendar":[],"categories":[],"apps":[],"stored_dictations":0,)"
            R"("stored_words":0,"retention":"30d"})");

  UsageInsights u;
  u.dictations = 3;
  u.words = 40;
  u.wpm = 42.0;
  u.wpm_trailing_30d = std::numeric_limits<double>::quiet_NaN();
  u.active_days = 2;
  u.first_day = "2026-12-01";
  u.day_streak = 1;
  u.longest_streak = 2;
  u.calendar = {{"2026-12-02", 2, 30}};
  u.categories = {{"editor", 3, 40}};
  u.apps = {{std::nullopt, "other", false, 1, 5}, {"code.exe", "editor", true, 2, 35}};
  u.stored_dictations = 3;
  u.stored_words = 40;
  u.retention = "forever";
  EXPECT_EQ(serialize_usage_insights(u).value(),
            R"({"dictations":3,"words":40,"wpm":42.0,"wpm_trailing_30d":null,"active_days":2,)"
            R"("first_day":"2026-12-01","day_streak":1,"longest_streak":2,)"
            R"("calendar":[{"day":"2026-12-02","dictations":2,"words":30}],)"
            R"("categories":[{"category":"editor","dictations":3,"words":40}],)"
            R"("apps":[{"app":null,"category":"other","overridden":false,"dictations":1,"words":5},)"
            R"({"app":"code.exe","category":"editor","overridden":true,"dictations":2,"words":35}],)"
            R"("stored_dictations":3,"stored_words":40,"retention":"forever"})");

  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    UsageInsights v;
    v.wpm = bad;
    const auto text = serialize_usage_insights(v).value();
    EXPECT_NE(text.find(R"("wpm":null)"), std::string::npos) << text;
  }
  UsageInsights frac;
  frac.wpm = 0.1;
  EXPECT_NE(serialize_usage_insights(frac).value().find(R"("wpm":0.1,)"), std::string::npos);
  EXPECT_EQ(serialize_usage_insights(std::unexpected(std::string("no insights"))).error(), "no insights");
}
