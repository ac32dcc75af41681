// Meetings in the running application: the meeting commands answer through the dispatcher over the
// state's recorder and store, the tray's stop reaches the same recorder, and the media scheme serves
// a whole file in pieces and a window of it, and refuses what is not a media path.
#include <fstream>

#include <gtest/gtest.h>

#include "support.hpp"

namespace kivo::desktop {
namespace {
using namespace testing;

TEST(Meetings, TheCommandsRunOverTheApplicationsRecorderAndStore) {
  Harness h("meetings-commands");
  h.start(h.captures());
  auto state = invoke_handler(h.handle, "meeting_state", nlohmann::ordered_json::object());
  ASSERT_TRUE(state.ok) << state.value.dump();
  EXPECT_EQ(state.value, (nlohmann::ordered_json{{"live", nullptr}, {"detected", nullptr}}));
  // Without the recording notice accepted, no start.
  auto start = invoke_handler(h.handle, "start_meeting", {{"screen", false}});
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.value, "consent-required");
  ASSERT_TRUE(invoke_handler(h.handle, "acknowledge_meeting_consent", {{"screen", false}}).ok);
  // Accepted, but no speech model is loaded in this state.
  EXPECT_EQ(invoke_handler(h.handle, "start_meeting", {{"screen", false}}).value, "no-model");
  auto stats = invoke_handler(h.handle, "meeting_stats", nlohmann::ordered_json::object());
  ASSERT_TRUE(stats.ok);
  EXPECT_EQ(stats.value["meetings"], 0);
  // A live meeting put into the state's recorder is what the commands and the tray see.
  h.state->meeting_recorder->live.with([](std::optional<meeting::LiveMeeting>& l) {
    l.emplace();
    l->info.id = 12;
    l->live_meeting_id = 12;
    l->session_flags = meeting::new_session_flags();
  });
  EXPECT_EQ(invoke_handler(h.handle, "pause_meeting", nlohmann::ordered_json::object()).value["live"]["phase"],
            "paused");
  on_tray_event(h.handle, {"stop-recording"});
  EXPECT_EQ(invoke_handler(h.handle, "meeting_state", nlohmann::ordered_json::object()).value["live"]["phase"],
            "stopping");
  auto url = invoke_handler(h.handle, "media_url", {{"relative", "meetings/12/audio/recording.wav"}});
  EXPECT_FALSE(url.ok);  // no such file yet
  EXPECT_EQ(url.value, "no such media file");
}

struct MediaApp {
  fs::path dir = fresh_dir("meetings-media");
  std::shared_ptr<AppState> state;
  std::unique_ptr<shell::App> app;
  MediaApp() {
    const auto folders = store::create_data_folders(dir);
    EXPECT_TRUE(folders) << folders.error().message();
    state = make_app_state(dir, open_store(dir), default_settings());
    shell::Builder b(generate_context());
    b.manage<AppState>(state);
    b.register_async_uri_scheme_protocol("kivo-media", handle_media_request);
    app = std::move(*b.build());
  }
  shell::UriResponse get(const std::string& uri, std::optional<std::string> range = std::nullopt,
                         std::string method = "GET") {
    shell::UriRequest r{std::move(method), uri, {}, {}};
    if (range) r.headers["range"] = *range;
    auto res = app->handle().handle_uri_request("kivo-media", r);
    EXPECT_TRUE(res);
    return res ? std::move(*res) : shell::UriResponse{};
  }
};

TEST(Meetings, TheMediaSchemeStreamsWholeFilesInPiecesAndAnswersRanges) {
  MediaApp m;
  const fs::path file = m.dir / "meetings" / "5" / "audio" / "recording.wav";
  fs::create_directories(file.parent_path());
  std::string bytes(1'500'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 256);
  std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

  auto whole = m.get("kivo-media://localhost/meetings/5/audio/recording.wav?t=3");
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers["content-length"], std::to_string(bytes.size()));
  EXPECT_EQ(whole.headers["cache-control"], "no-store");
  EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
  EXPECT_EQ(whole.headers["content-type"], "audio/wav");
  ASSERT_TRUE(whole.stream);  // never read whole into the response
  EXPECT_TRUE(whole.body.empty());
  EXPECT_EQ(whole.stream_length, bytes.size());
  std::string got, piece;
  int pieces = 0;
  while (whole.stream(piece)) {
    EXPECT_LE(piece.size(), 256u * 1024);
    got += piece;
    ++pieces;
  }
  EXPECT_EQ(got, bytes);
  EXPECT_GT(pieces, 1);

  auto window = m.get("kivo-media://localhost//meetings/5/audio/recording.wav", "bytes=10-19");
  EXPECT_EQ(window.status, 206);
  EXPECT_EQ(window.headers["content-range"], "bytes 10-19/1500000");
  EXPECT_EQ(shell::read_uri_body(window), bytes.substr(10, 10));

  EXPECT_EQ(m.get("kivo-media://localhost/meetings/5/audio/recording.wav", std::nullopt, "POST").status, 405);
  auto refused = m.get("kivo-media://localhost/meetings/5/../../kivo.sqlite");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(shell::read_uri_body(refused), "not a media path this app serves");
  EXPECT_EQ(m.get("kivo-media://localhost/meetings/6/audio/recording.wav").status, 404);
  // A range header with a byte outside visible ASCII counts as absent.
  EXPECT_EQ(m.get("kivo-media://localhost/meetings/5/audio/recording.wav", "bytes=0-9\x01").status, 200);
  fs::remove_all(m.dir);
}

}  // namespace
}  // namespace kivo::desktop
