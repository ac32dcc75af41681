// Encoder cost of screen video: CPU time per second of 1920 x 1080 video at 4 frames per second (the
// software encoder's frame rate) through the segment writer, beside the same pictures encoded by
// the ffmpeg program with the same x264 settings, round by round with the order alternating, and
// beside the real-time budget of one core. The pictures look like a desktop: a still background, a
// window whose text grows line by line, and a pointer that moves. Goal: the writer's CPU time at most
// 1.1 times ffmpeg's for the same pictures (the same encoder; what the writer adds around it is small)
// in the median round; the exit status is 1 when it is missed or the reference cannot run.
//
//   kivo-screen-bench [seconds] [rounds]     (default 20 seconds, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/screen/segment.hpp"

using namespace kivo::screen;
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080, kFps = 4;

double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The desktop after `n` frames.
class Desktop {
 public:
  Desktop() : px_(std::size_t(kWidth) * kHeight * 4) {
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        auto* p = &px_[(std::size_t(y) * kWidth + x) * 4];
        p[0] = static_cast<std::uint8_t>(90 + y / 12);
        p[1] = static_cast<std::uint8_t>(60 + x / 24);
        p[2] = 40;
        p[3] = 255;
      }
    fill(200, 120, 1400, 800, 245);  // the window
  }
  const std::vector<std::uint8_t>& frame(int n) {
    restore_pointer();
    // A line of "text" every frame: glyph-sized blocks of varying width.
    const std::uint32_t line = static_cast<std::uint32_t>(n) % 38, col0 = 220, row = 140 + line * 20;
    if (line == 0) fill(200, 120, 1400, 800, 245);
    std::uint32_t x = col0;
    unsigned seed = static_cast<unsigned>(n) * 2654435761u;
    while (x < 1560) {
      seed = seed * 1103515245u + 12345u;
      const std::uint32_t w = 6 + (seed >> 16) % 9;
      if ((seed >> 8) % 7 != 0) fill(x, row, w, 12, 30);
      x += w + 3;
    }
    draw_pointer(300 + static_cast<std::uint32_t>(n * 37) % 1200, 200 + static_cast<std::uint32_t>(n * 23) % 700);
    return px_;
  }

 private:
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    for (std::uint32_t y = y0; y < std::min(y0 + h, kHeight); ++y)
      for (std::uint32_t x = x0; x < std::min(x0 + w, kWidth); ++x) {
        auto* p = &px_[(std::size_t(y) * kWidth + x) * 4];
        p[0] = p[1] = p[2] = v;
      }
  }
  void draw_pointer(std::uint32_t x, std::uint32_t y) {
    px_x_ = x;
    px_y_ = y;
    saved_.clear();
    for (std::uint32_t r = 0; r < 20; ++r)
      for (std::uint32_t c = 0; c <= r / 2; ++c) {
        auto* p = &px_[(std::size_t(y + r) * kWidth + x + c) * 4];
        saved_.insert(saved_.end(), p, p + 4);
        p[0] = p[1] = p[2] = 0;
      }
  }
  void restore_pointer() {
    std::size_t i = 0;
    for (std::uint32_t r = 0; r < 20 && i < saved_.size(); ++r)
      for (std::uint32_t c = 0; c <= r / 2; ++c, i += 4)
        std::copy_n(&saved_[i], 4, &px_[(std::size_t(px_y_ + r) * kWidth + px_x_ + c) * 4]);
    saved_.clear();
  }
  std::vector<std::uint8_t> px_;
  std::vector<std::uint8_t> saved_;
  std::uint32_t px_x_ = 0, px_y_ = 0;
};

// The ffmpeg program's CPU seconds for the same pictures with the same settings; negative when it
// cannot run.
double ffmpeg_cpu(int frames, const fs::path& out) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string gop = std::to_string(kFps * 60), keymin = std::to_string(kFps * 10);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execlp("ffmpeg", "ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", size.c_str(), "-r",
             "4", "-i", "-", "-c:v", "libx264", "-preset", "veryfast", "-crf", "15.3", "-bf", "0", "-g", gop.c_str(),
             "-keyint_min", keymin.c_str(), "-x264-params", "scenecut=0", "-pix_fmt", "yuv420p", "-movflags",
             "frag_keyframe+empty_moov+default_base_moof", out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return -1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  Desktop desk;
  bool ok = true;
  for (int i = 0; i < frames && ok; ++i) {
    const auto& px = desk.frame(i);
    std::size_t done = 0;
    while (done < px.size()) {
      const auto n = ::write(fds[1], px.data() + done, px.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fds[1]);
  int status = 0;
  rusage use{};
  if (::wait4(pid, &status, 0, &use) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !ok) return -1;
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

struct Ours {
  double cpu = 0, wall = 0;
  std::uintmax_t bytes = 0;
};

// The segment writer's CPU and wall seconds for `frames` pictures, less the pictures' own making.
std::optional<Ours> our_encoder(int frames, const fs::path& dir, double making) {
  EncoderSettings s;
  s.output_dir = dir;
  s.width = kWidth;
  s.height = kHeight;
  s.fps = kFps;
  const double cpu0 = cpu_now();
  const auto wall0 = std::chrono::steady_clock::now();
  auto w = SegmentWriter::create(s, 0);
  if (!w) {
    std::fprintf(stderr, "%s\n", w.error().message().c_str());
    return std::nullopt;
  }
  Desktop desk;
  for (int i = 0; i < frames; ++i) {
    // Every picture changed: key frames come as the rule allows them.
    if (auto r = w->write(desk.frame(i), kWidth * 4, i * 1000 / static_cast<int>(kFps), true); !r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return std::nullopt;
    }
  }
  if (auto r = std::move(*w).finish(); !r) {
    std::fprintf(stderr, "%s\n", r.error().message().c_str());
    return std::nullopt;
  }
  Ours o;
  o.cpu = std::max(0.0, cpu_now() - cpu0 - making);
  o.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  o.bytes = fs::file_size(dir / part_file_name(0));
  fs::remove(dir / part_file_name(0));
  return o;
}

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

constexpr double kRatioGoal = 1.1;

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const int frames = seconds * static_cast<int>(kFps);
  const auto dir = fs::temp_directory_path() / ("kivo-screen-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  // The pictures alone, to take their making out of the figure.
  double making = cpu_now();
  {
    Desktop desk;
    volatile std::uint8_t seen = 0;
    for (int i = 0; i < frames; ++i) seen = desk.frame(i)[static_cast<std::size_t>(i % 64)];
    (void)seen;
  }
  making = cpu_now() - making;

  std::printf("1920x1080 screen video at %u fps, %d s (%d frames) a round, %d rounds\n", kFps, seconds, frames, rounds);
  std::printf("%-6s %24s %24s %8s %10s\n", "round", "ours s CPU / video s", "ffmpeg s CPU / video s", "ratio",
              "kbit/s");
  std::vector<double> ours_cpu, ref_cpu, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<Ours> o;
    double ref = -1;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (round % 2 == 0))
        o = our_encoder(frames, dir, making);
      else
        ref = ffmpeg_cpu(frames, dir / "reference.mp4");
    }
    if (!o) return 1;
    if (ref <= 0) {
      std::printf("the reference (the ffmpeg program) could not run: no figure\n");
      return 1;
    }
    ours_cpu.push_back(o->cpu / seconds);
    ref_cpu.push_back(ref / seconds);
    ratios.push_back(o->cpu / ref);
    std::printf("%-6d %24.3f %24.3f %8.2f %10.0f\n", round + 1, o->cpu / seconds, ref / seconds, o->cpu / ref,
                static_cast<double>(o->bytes) * 8 / 1000 / seconds);
  }
  std::printf("ratio over the rounds: min %.2f, median %.2f, max %.2f\n", at(ratios, 0), at(ratios, 0.5),
              at(ratios, 1));
  const double median_ratio = at(ratios, 0.5);
  const bool met = median_ratio <= kRatioGoal;
  const double ours_median = at(ours_cpu, 0.5);
  const bool realtime = ours_median < 1.0;
  std::printf("\nfigures (ours, the reference, the ratio and the goal):\n");
  std::printf("encoder CPU per video second   ours %.3f s   ffmpeg %.3f s   ratio %.2f (median)   goal <= %.2f  %s\n",
              ours_median, at(ref_cpu, 0.5), median_ratio, kRatioGoal, met ? "met" : "MISSED");
  std::printf(
      "encoder CPU per video second   ours %.3f s   one core's real time 1.000 s   ratio %.2f   goal < 1.00  %s\n",
      ours_median, ours_median, realtime ? "met" : "MISSED");
  std::error_code ec;
  fs::remove_all(dir, ec);
  return met && realtime ? 0 : 1;
}
