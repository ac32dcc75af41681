// The media protocol as a table of requests over real files, and the bounded server.
#include "kivo/meeting/media.hpp"

#include <atomic>
#include <thread>

#include <sys/stat.h>

#include "meeting_support.hpp"

using namespace kivo;
using namespace kivo::meeting;
using namespace kivo::meeting::testing;

namespace {

// Gives each test the same file tree under data. get() asks serve_media directly, on the test's
// own thread, and body() drains the answer it returns; the bounded server is used by
// ServerThreadsAreBounded alone.
struct Media : ::testing::Test {
  fs::path data = temp_dir("media");
  std::string big;  // 9 MiB + 5 bytes

  // Meeting 7 holds the ordinary files, and meetings 8 to 12 hold one odd case each. RequestTable
  // names these numbers and compares exact sizes and texts, so a change here changes its rows too.
  void SetUp() override {
    fs::create_directories(data / "meetings" / "7" / "audio");
    fs::create_directories(data / "meetings" / "7" / "screen");
    fs::create_directories(data / "dictations");
    fs::create_directories(data / "elsewhere");
    // The stream is a temporary that closes at the end of the statement, so the bytes are on file
    // before a request reads them.
    std::ofstream(data / "meetings/7/audio/recording.wav") << "0123456789";  // 10 bytes
    std::ofstream(data / "meetings/7/audio/mic.wav");                        // empty
    // More than the 8 MiB that one range answer carries, by 1 MiB and 5 bytes, so a range from 0
    // has to stop short of the end. The odd 5 bytes leave a short last piece when the whole file
    // is streamed.
    big.resize(9 * 1024 * 1024 + 5);
    // A 64 KiB step moves the alphabet on by 16 letters (65536 % 26), so a piece lost, repeated or
    // out of order changes the text and cannot pass for its neighbour.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    std::ofstream(data / "meetings/7/screen/review.mp4", std::ios::binary) << big;
    std::ofstream(data / "meetings/7/screen/part-00001.mp4") << "p";
    std::ofstream(data / "meetings/7/screen/poster.jpg") << "jpeg";
    std::ofstream(data / "meetings/7/screen/poster.tmp.jpg") << "half";
    std::ofstream(data / "elsewhere/poster.jpg") << "other";
    std::ofstream(data / "dictations/0.wav") << "z";
    std::ofstream(data / "dictations/12.wav") << "twelve";
    // The links in meetings 8, 10 and 11 all lead to this text, so an answer that got outside is
    // known by its body.
    std::ofstream(data / "elsewhere/recording.wav") << "secret";
    fs::create_directories(data / "meetings" / "8");
    fs::create_directory_symlink(data / "elsewhere", data / "meetings/8/audio");  // a link out of meetings
    fs::create_directories(data / "meetings/9/audio/recording.wav");              // a folder of the served form
    // Names inside a meeting folder for a file outside it: a second hard link and a symbolic link;
    // and a pipe of a served name.
    fs::create_directories(data / "meetings/10/audio");
    // A hard link has no target to resolve: its path lies wholly inside meetings. What tells it
    // apart is the file's link count, 2 here.
    fs::create_hard_link(data / "elsewhere/recording.wav", data / "meetings/10/audio/recording.wav");
    fs::create_directories(data / "meetings/11/audio");
    fs::create_symlink(data / "elsewhere/recording.wav", data / "meetings/11/audio/recording.wav");
    // Nobody ever writes to the pipe below, and a plain blocking open for reading waits for a
    // writer. The request for it has to be answered 404 without such a wait.
    fs::create_directories(data / "meetings/12/audio");
    ::mkfifo((data / "meetings/12/audio/mic.wav").c_str(), 0600);
  }
  MediaResponse get(std::string path, std::optional<std::string> range = std::nullopt, std::string method = "GET") {
    // The request takes the method first, while get() takes it last so that most calls can leave
    // it out. No range here stands for a request without a range header.
    return serve_media(data, {std::move(method), std::move(path), std::move(range)});
  }
  // Joins the pieces in the order they come; each call returns true to ask for the next. An answer
  // without a body gives an empty string.
  static std::string body(const MediaResponse& r) {
    std::string out;
    stream_media_body(r, [&](std::string_view piece) {
      out.append(piece);
      return true;
    });
    return out;
  }
};

}  // namespace

// The rows only read the tree, so their order does not matter. An empty pair of braces means no
// range in the request, or no content-range in the answer.
TEST_F(Media, RequestTable) {
  // Each byte of this file is the digit of its own offset, so an expected body can be read
  // straight from its range: bytes 2-4 are "234".
  const std::string wav = "/meetings/7/audio/recording.wav";
  // A name of no served form, or one that leads outside, is 403; a served form with no regular
  // file behind it is 404. A well-formed range that selects nothing is 416, as 10- is on 10 bytes,
  // while one that does not parse or runs backwards is ignored and gives 200 with the whole file.
  // Ends past the file are clamped: -500 starts at 0, and +3-+100 stops at 9.
  const struct Case {
    std::string method, path;
    std::optional<std::string> range;
    int status;
    std::string body;
    std::optional<std::string> content_range;
  } cases[] = {
      // Methods.
      {"POST", wav, {}, 405, "", {}},
      {"OPTIONS", "/anything", {}, 405, "", {}},
      // Refusals: backslash, parent, absolute, wrong folder, wrong names, a link out of meetings.
      {"GET", "/meetings\\7\\audio\\recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/../7/audio/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/../elsewhere/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/elsewhere/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/kivo.sqlite", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/audio/notes.txt", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/screen/part-0001.mp4", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/screen/part-000001.mp4", {}, 403, "not a media path this app serves", {}},
      {"GET", "/dictations/012.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/8/audio/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/10/audio/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/11/audio/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/screen/poster.tmp.jpg", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/7/screen/poster.jpeg", {}, 403, "not a media path this app serves", {}},
      {"GET", "/dictations/poster.jpg", {}, 403, "not a media path this app serves", {}},
      {"GET", "/elsewhere/poster.jpg", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/../elsewhere/poster.jpg", {}, 403, "not a media path this app serves", {}},
      {"GET", "/meetings/8/audio/poster.jpg", {}, 403, "not a media path this app serves", {}},
      {"HEAD", "/meetings/10/audio/recording.wav", {}, 403, "not a media path this app serves", {}},
      {"GET", "/", {}, 403, "not a media path this app serves", {}},
      // Not found: missing files, a folder.
      {"GET", "/meetings/7/audio/system.wav", {}, 404, "no such media file", {}},
      {"GET", "/dictations/5.wav", {}, 404, "no such media file", {}},
      {"GET", "/meetings/9/audio/recording.wav", {}, 404, "no such media file", {}},
      {"GET", "/meetings/12/audio/mic.wav", {}, 404, "no such media file", {}},
      {"GET", "/meetings/9/screen/poster.jpg", {}, 404, "no such media file", {}},
      // Whole files, leading slashes, the dictation named 0.
      {"GET", wav, {}, 200, "0123456789", {}},
      {"GET", "///meetings/7/audio/recording.wav", {}, 200, "0123456789", {}},
      {"GET", "/dictations/0.wav", {}, 200, "z", {}},
      {"GET", "/meetings/7/screen/part-00001.mp4", {}, 200, "p", {}},
      {"GET", "/meetings/7/screen/poster.jpg", {}, 200, "jpeg", {}},
      {"GET", "/meetings/7/screen/poster.jpg", "bytes=1-", 206, "peg", "bytes 1-3/4"},
      // Ranges.
      {"GET", wav, "bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"GET", wav, "BYTES=2-4", 206, "234", "bytes 2-4/10"},
      {"GET", wav, " bytes= 7 - ", 206, "789", "bytes 7-9/10"},
      {"GET", wav, "bytes=+3-+100", 206, "3456789", "bytes 3-9/10"},
      {"GET", wav, "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"GET", wav, "bytes=-500", 206, "0123456789", "bytes 0-9/10"},
      {"GET", wav, "bytes=-0", 416, "", "bytes */10"},
      {"GET", wav, "bytes=10-", 416, "", "bytes */10"},
      {"GET", wav, "bytes=99-200", 416, "", "bytes */10"},
      // Ignored ranges give the whole file.
      {"GET", wav, "bytes=5-2", 200, "0123456789", {}},
      {"GET", wav, "bytes=0-1,4-5", 200, "0123456789", {}},
      {"GET", wav, "items=0-3", 200, "0123456789", {}},
      {"GET", wav, "bytes=x-3", 200, "0123456789", {}},
      {"GET", wav, "bytes=-", 200, "0123456789", {}},
      {"GET", wav, "bytes=+-3", 200, "0123456789", {}},
      {"GET", wav, "bytes=3", 200, "0123456789", {}},
      {"GET", wav, "bytes=0-99999999999999999999", 200, "0123456789", {}},
      {"GET", wav, "bytes=0-3\x01", 200, "0123456789", {}},  // not visible ASCII: no range at all
      // An empty file.
      {"GET", "/meetings/7/audio/mic.wav", {}, 200, "", {}},
      {"GET", "/meetings/7/audio/mic.wav", "bytes=0-", 416, "", "bytes */0"},
      {"GET", "/meetings/7/audio/mic.wav", "bytes=-5", 416, "", "bytes */0"},
      // HEAD: headers, no body.
      {"HEAD", wav, {}, 200, "", {}},
      {"HEAD", wav, "bytes=1-2", 206, "", "bytes 1-2/10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.range.value_or("(no range)"));
    auto r = get(c.path, c.range, c.method);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(body(r), c.body);
    // A missing header is a null pointer; it becomes an empty optional, so a row also fails when a
    // content-range appears that it does not expect.
    const auto* cr = r.header("content-range");
    EXPECT_EQ(cr ? std::optional<std::string>(*cr) : std::nullopt, c.content_range);
    if (c.status == 405) {
      // The whole list is compared, so one header too many fails as well as one missing. The
      // refusals below are held to the same rule.
      EXPECT_EQ(r.headers, (std::vector<std::pair<std::string, std::string>>{{"allow", "GET, HEAD"}}));
    } else if (c.status == 403 || c.status == 404) {
      EXPECT_EQ(r.headers,
                (std::vector<std::pair<std::string, std::string>>{{"content-type", "text/plain; charset=utf-8"}}));
    } else {
      ASSERT_TRUE(r.header("cache-control"));
      EXPECT_EQ(*r.header("cache-control"), "no-store");
      EXPECT_EQ(*r.header("accept-ranges"), "bytes");
      EXPECT_EQ(*r.header("content-type"), c.path.ends_with(".mp4")   ? "video/mp4"
                                           : c.path.ends_with(".jpg") ? "image/jpeg"
                                                                      : "audio/wav");
      if (c.status == 416) {
        EXPECT_FALSE(r.header("content-length"));
      } else if (c.status == 200) {
        // The leading slashes must go first: joining a path that starts with a slash would replace
        // data instead of extending it. A HEAD answer is held to the full size too, though its
        // body is empty.
        EXPECT_EQ(*r.header("content-length"),
                  std::to_string(fs::file_size(data / c.path.substr(c.path.find_first_not_of('/')))));
      } else {
        // A HEAD row has no body to measure, so its length is written out: 2 is for bytes=1-2, the
        // one HEAD row with a range. Another such row of a different length needs its own number.
        EXPECT_EQ(*r.header("content-length"), std::to_string(c.method == "HEAD" ? 2 : c.body.size()));
      }
    }
  }
}

TEST_F(Media, BigFilesAreCutAndStreamed) {
  // A range from 0 carries at most 8 MiB.
  auto r = get("/meetings/7/screen/review.mp4", "bytes=0-");
  EXPECT_EQ(r.status, 206);
  // Both ends are inclusive, so 8388608 bytes end at 8388607. The total after the slash is the
  // whole file's 9437189, which tells a player there is more to ask for.
  EXPECT_EQ(*r.header("content-range"), "bytes 0-8388607/" + std::to_string(big.size()));
  EXPECT_EQ(*r.header("content-length"), "8388608");
  EXPECT_EQ(body(r), big.substr(0, kMediaWindowBytes));

  // Without a range the answer names the file; the body is streamed in pieces, never held whole.
  auto whole = get("/meetings/7/screen/review.mp4");
  EXPECT_EQ(whole.status, 200);
  // A type check on the answer itself: the text compared below would be equal even if the file had
  // been read into memory first.
  ASSERT_TRUE(std::holds_alternative<FileBody>(whole.body));
  std::size_t pieces = 0, largest = 0;
  std::string got;
  EXPECT_TRUE(stream_media_body(whole, [&](std::string_view p) {
    ++pieces;
    largest = std::max(largest, p.size());
    got.append(p);
    return true;
  }));
  EXPECT_EQ(got, big);
  // At 64 KiB a piece, 9437189 bytes take at least 145 pieces: 144 full ones and one of 5 bytes.
  EXPECT_GT(pieces, 100u);
  EXPECT_LE(largest, 64u * 1024);
}

TEST_F(Media, RangeGrammar) {
  using R = RangeOutcome;
  // An empty file has no byte 0, so even the widest range selects nothing; with one byte the same
  // range is 0 to 0.
  EXPECT_EQ(parse_media_range("bytes=0-", 0), R(RangeUnsatisfiable{}));
  EXPECT_EQ(parse_media_range("bytes=0-", 1), R(ByteRange{0, 0}));
  // The largest 64-bit number still parses and is merely past the end. One more does not fit, so
  // the range counts as malformed and is ignored.
  EXPECT_EQ(parse_media_range("bytes=18446744073709551615-", 10), R(RangeUnsatisfiable{}));
  EXPECT_EQ(parse_media_range("bytes=18446744073709551616-", 10), R(RangeIgnored{}));
  // A suffix longer than the file means all of it. Subtracting it from 10 without a check would
  // wrap round to a start of 11.
  EXPECT_EQ(parse_media_range("bytes=-18446744073709551615", 10), R(ByteRange{0, 9}));
}

TEST_F(Media, ServerThreadsAreBounded) {
  // Two workers and three waiting places: five requests are taken on at once, and the sixth is
  // refused.
  MediaServer server(data, 2, 3);
  // Guards release, blocked and statuses, which the workers and the test share. The one condition
  // variable serves waits on both sides, hence notify_all throughout.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> statuses;
  // Block both workers inside their responders so the queue fills.
  bool release = false;
  int blocked = 0;
  // Counts itself before it waits, and the wait lets go of mu, so the second worker can get in and
  // the test can see both. Its status is recorded only after the release.
  auto slow = [&](MediaResponse r) {
    std::unique_lock lk(mu);
    ++blocked;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    statuses.push_back(r.status);
    cv.notify_all();
  };
  auto fast = [&](MediaResponse r) {
    std::lock_guard lk(mu);
    statuses.push_back(r.status);
    cv.notify_all();
  };
  server.handle({"GET", "/meetings/7/audio/recording.wav", {}}, slow);
  server.handle({"GET", "/meetings/7/audio/recording.wav", {}}, slow);
  {
    std::unique_lock lk(mu);
    // Both slow requests must have left the queue first; one still waiting there would use up one
    // of the three places and a later request would be refused too early. The 20 s is only a limit
    // for a run that hangs.
    ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return blocked == 2; }));
  }
  for (int i = 0; i < 3; ++i) server.handle({"GET", "/dictations/12.wav", {}}, fast);  // queued
  // Called without holding mu, since the refusal runs fast, which locks it, before handle returns:
  // the check below looks for the 503 without waiting.
  server.handle({"GET", "/dictations/12.wav", {}}, fast);                              // over the bound
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(statuses, std::vector<int>{503});
    // Set under the lock, so a worker cannot test the flag, miss the change and then sleep through
    // the notification.
    release = true;
  }
  cv.notify_all();
  std::unique_lock lk(mu);
  // One refusal, two held answers and three queued ones make six; all but the refusal are 200.
  ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return statuses.size() == 6; }));
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 5);
}

// The name of a served file swapped, while requests are answered, between the meeting's own file and
// a link to a file outside: every answer is the meeting's file or a refusal, never the outside file.
TEST_F(Media, ASwapRaceNeverServesAFileOutside) {
  const fs::path folder = data / "meetings/13/audio";
  fs::create_directories(folder);
  const fs::path name = folder / "recording.wav";
  std::ofstream(name) << "inside";
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::jthread swapper([&] {
    // Each round puts the outside link, then a fresh copy of the inside file, in place by rename.
    for (int round = 0; !stop; ++round) {
      // A new name each round, because creating a link fails where the name is already taken.
      const fs::path link = folder / ("link-" + std::to_string(round));
      fs::create_symlink(data / "elsewhere/recording.wav", link);
      // Rename replaces the old entry in one step, so a request finds either the link or the file
      // under the name, with no moment in between when it is absent.
      fs::rename(link, name);
      const fs::path file = folder / ("file-" + std::to_string(round));
      // Written and closed under another name before it is moved into place, so no request can
      // meet a half-written file.
      std::ofstream(file) << "inside";
      fs::rename(file, name);
      ++swaps;
    }
  });
  int served = 0, refused = 0;
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds ask with a range and even ones without, so both the 206 and the 200 answers are
    // tried against the swap.
    auto r = get("/meetings/13/audio/recording.wav", round % 2 ? std::optional<std::string>("bytes=0-") : std::nullopt);
    const std::string b = body(r);
    ASSERT_NE(b, "secret") << "round " << round;
    if (r.status == 403) {
      ++refused;
    } else {
      ASSERT_TRUE(r.status == 200 || r.status == 206 || r.status == 404) << r.status;
      if (r.status != 404) {
        // Every round's file holds the same text, so the answer must be complete whichever of them
        // was opened.
        EXPECT_EQ(b, "inside");
        ++served;
      }
    }
  }
  stop = true;
  swapper.join();
  // Without a swap there was no race, and without a served file the refusals alone would pass;
  // both counts have to move for the result to mean anything.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(served, 0);
  (void)refused;  // how often the link was in place is up to the scheduler
}

// What is served is what was opened: a name swapped after the answer was made changes nothing.
TEST_F(Media, TheAnswerStreamsTheFileThatWasChecked) {
  // SetUp leaves this name out, and RequestTable counts on that for a 404, so the file is made
  // here.
  const fs::path name = data / "meetings/7/audio/system.wav";
  std::ofstream(name) << "checked";
  auto r = get("/meetings/7/audio/system.wav");
  ASSERT_EQ(r.status, 200);
  // Removing the name leaves the data readable through a file already open. It also frees the name
  // for the link; a body opened again by name would now read "secret".
  fs::remove(name);
  fs::create_symlink(data / "elsewhere/recording.wav", name);
  EXPECT_EQ(body(r), "checked");
}
