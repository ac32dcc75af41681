// Seeds a data folder's database for the browser tests before the program starts on it:
//   kivo-e2e-seed <data folder> [notifications=N] [history=N] [audio=N]
// Notifications cycle through the kinds; the newest one's body holds markup that the page must show
// as text.
// History rows are numbered "Dictation number N ..." so a test can find any of them; audio=N gives
// the N newest rows a kept recording (a half-second 440 Hz tone under dictations/).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/store/database.hpp"
#include "kivo/store/history.hpp"
#include "kivo/store/notifications.hpp"
#include "kivo/store/paths.hpp"

namespace {

int fail(std::string_view what, std::string_view why) {
  std::fprintf(stderr, "kivo-e2e-seed: %.*s: %.*s\n", int(what.size()), what.data(), int(why.size()), why.data());
  return 1;
}

// A mono 16 kHz 16-bit PCM WAV file of a half-second tone.
bool write_tone(const std::filesystem::path& path) {
  constexpr std::uint32_t rate = 16000, n = 8000;
  std::vector<std::int16_t> samples(n);
  for (std::uint32_t i = 0; i < n; ++i)
    samples[i] = std::int16_t(8000 * std::sin(2 * 3.14159265358979 * 440 * i / rate));
  std::ofstream out(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + n * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(n * 2);
  out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(n * 2));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kivo::store;
  if (argc < 2) return fail("usage", "kivo-e2e-seed <data folder> [notifications=N] [history=N]");
  auto db = open_database(database_path(argv[1]));
  if (!db) return fail("open", db.error().message());
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos) return fail("argument", arg);
    const std::string_view key = arg.substr(0, eq);
    const std::string_view value = arg.substr(eq + 1);
    int n = 0;
    auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || p != value.data() + value.size()) return fail("count", arg);
    if (key == "notifications") {
      const NotificationKind kinds[] = {NotificationKind::model, NotificationKind::microphone,
                                        NotificationKind::injection, NotificationKind::meeting};
      for (int k = 0; k < n; ++k) {
        const std::string title = "Notice number " + std::to_string(k + 1);
        const std::string body = k == n - 1 ? "<img src=x onerror=\"document.title='injected'\"><b>bold</b>"
                                            : "Body of notice " + std::to_string(k + 1);
        auto r = insert_notification(*db, kinds[k % 4], title, body);
        if (!r) return fail("notification", r.error().message());
      }
    } else if (key == "history") {
      for (int k = 0; k < n; ++k) {
        NewHistoryEntry e;
        e.text = "Dictation number " + std::to_string(k + 1) + (k % 2 ? " about the budget" : " about the garden");
        e.target_app = k % 3 ? "notepad.exe" : "code.exe";
        e.duration_ms = 1000 + 10 * k;
        auto r = insert_history_entry(*db, e);
        if (!r) return fail("history", r.error().message());
      }
    } else if (key == "audio") {
      auto page = list_history_page(*db, HistoryPageRequest{std::nullopt, std::uint32_t(n)});
      if (!page) return fail("history", page.error().message());
      std::filesystem::create_directories(std::filesystem::path(argv[1]) / "dictations");
      for (const auto& e : page->entries) {
        const std::string rel = "dictations/seed-" + std::to_string(e.id) + ".wav";
        if (!write_tone(std::filesystem::path(argv[1]) / rel)) return fail("audio", rel);
        auto r = set_history_audio_file(*db, e.id, rel);
        if (!r) return fail("audio", r.error().message());
      }
    } else {
      return fail("argument", arg);
    }
  }
  return 0;
}
