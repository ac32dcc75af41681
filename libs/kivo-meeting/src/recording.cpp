/*
 * Stores each meeting channel in its own mono WAV file, mends such files from their length, and
 * combines them into one stereo copy. Samples collect in a buffer; a flush writes them at their
 * offset and then updates the sizes in the header, so the header trails the data. Audio that could
 * not be written keeps its place on the timeline as zeros and is reported through
 * `take_lost_audio` instead of failing the write call. A channel is opened, written or padded,
 * then finished; the stereo copy reads the files by name and leaves them unchanged.
 */
#include "kivo/meeting/recording.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivo/core/log.hpp"

namespace kivo::meeting {

namespace {

constexpr std::string_view kTarget = "kivo_meeting::recording";

// Low byte first, as RIFF requires, whatever the machine's own order: 32000 (0x7D00) becomes 00 7D
// 00 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The canonical 44-byte header of 16 kHz mono 16-bit PCM with `data_bytes` of samples.
std::array<std::uint8_t, 44> wav_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, 44> h{};
  std::memcpy(h.data(), "RIFF", 4);
  // The RIFF size counts what follows its own field, the file length less 8: 32000 data bytes make
  // a 32044-byte file and give 32036 here.
  put_u32(h.data() + 4, 36 + data_bytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put_u32(h.data() + 16, 16);
  // Tag 1 is plain PCM. The fields after it must agree with each other: one channel, 16000 frames
  // a second, 32000 bytes a second, 2 bytes a frame, 16 bits.
  put_u16(h.data() + 20, 1);
  put_u16(h.data() + 22, 1);
  put_u32(h.data() + 24, 16000);
  put_u32(h.data() + 28, 32000);
  put_u16(h.data() + 32, 2);
  put_u16(h.data() + 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put_u32(h.data() + 40, data_bytes);
  return h;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// The kernel may take fewer bytes than offered, so the rest is offered again; a signal is retried
// too. On false, `errno` still holds the cause for the caller.
bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const auto w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Like `write_all`, but at an explicit offset, so samples and header fields can be written in turn
// without seeking.
bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const auto w = ::pwrite(fd, p, n, at);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
    at += w;
  }
  return true;
}

}  // namespace

// NaN must be caught first, since it passes through a clamp and has no defined integer value. Full
// scale is symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.5 (16383.5) is cut to 16383.
std::int16_t channel_sample(float x) {
  if (std::isnan(x)) return 0;
  const float c = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(std::trunc(c), -32768.0f, 32767.0f));
}

// ---- ChannelWav

ChannelWav::ChannelWav(ChannelWav&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      buffer_(std::move(o.buffer_)),
      durable_samples_(o.durable_samples_),
      since_flush_(o.since_flush_),
      max_data_bytes_(o.max_data_bytes_),
      failed_(o.failed_),
      write_error_(o.write_error_),
      lost_pending_(o.lost_pending_),
      lost_(o.lost_) {}

ChannelWav& ChannelWav::operator=(ChannelWav&& o) noexcept {
  if (this != &o) {
    // a move over an open file: its failure is only the old file's, already logged by the writer.
    if (fd_ >= 0) (void)finish_channel_wav(*this);
    path_ = std::move(o.path_);
    // The source is left with -1, so its destructor does not close the descriptor this object now
    // owns.
    fd_ = std::exchange(o.fd_, -1);
    buffer_ = std::move(o.buffer_);
    durable_samples_ = o.durable_samples_;
    since_flush_ = o.since_flush_;
    max_data_bytes_ = o.max_data_bytes_;
    failed_ = o.failed_;
    write_error_ = o.write_error_;
    lost_pending_ = o.lost_pending_;
    lost_ = o.lost_;
  }
  return *this;
}

ChannelWav::~ChannelWav() {
  // a destructor has no one to answer; finish_channel_wav logs its own failure.
  if (fd_ >= 0) (void)finish_channel_wav(*this);
}

// Reflects the latest flush that had work to do: a successful one resets `write_error_`, and this
// turns false again. An exhausted quota counts as a full disk.
bool ChannelWav::disk_full() const { return write_error_ == ENOSPC || write_error_ == EDQUOT; }

namespace {

// Rewrites only the two size fields, at offsets 4 and 40. Called after the data is in place, so a
// process that dies in between leaves a header that declares too little, never too much.
bool write_sizes(int fd, std::uint64_t samples) {
  const auto h = wav_header(static_cast<std::uint32_t>(samples * 2));
  return pwrite_all(fd, h.data() + 4, 4, 4) && pwrite_all(fd, h.data() + 40, 4, 40);
}

}  // namespace

// Places the buffer after the durable samples and any lost stretch. With 8000 durable, 1600 lost
// and 1600 buffered samples, the durable part ends at byte 16044, the buffer goes to byte 19244,
// and the header then declares 11200 samples.
bool ChannelWav::flush() {
  if (fd_ < 0) return false;
  // A pending lost stretch is work even with an empty buffer, because its zeros are not in the
  // file yet.
  if (buffer_.empty() && lost_pending_ == 0) return true;
  const auto at = static_cast<off_t>(44 + durable_samples_ * 2);
  const auto data_at = static_cast<off_t>(at + lost_pending_ * 2);
  const std::uint64_t after = durable_samples_ + lost_pending_ + buffer_.size() / 2;
  // A lost stretch becomes zeros by lengthening the file past it; the buffer follows.
  const bool written = (lost_pending_ == 0 || ::ftruncate(fd_, data_at) == 0) &&
                       pwrite_all(fd_, buffer_.data(), buffer_.size(), data_at) && write_sizes(fd_, after);
  if (written) {
    if (write_error_ != 0)
      log::info("meeting audio is written again", {{"path", path_}, {"lost_samples", lost_pending_}}, kTarget);
    buffer_.clear();
    durable_samples_ = after;
    lost_pending_ = 0;
    write_error_ = 0;
    return true;
  }
  // What may have reached the disk past the declared samples is cut off again, so the file is
  // exactly what its header says; the buffered samples are lost, and the next flush tries again.
  const int e = errno;
  if (write_error_ == 0)
    log::warn("could not flush meeting audio; the file may be short if this process dies",
              {{"path", path_}, {"error", errno_text(e)}}, kTarget);
  // Stays set until a flush succeeds, so a run of failures is warned about once.
  write_error_ = e;
  const std::uint64_t start = durable_samples_ + lost_pending_;
  const std::uint64_t n = buffer_.size() / 2;
  // Back-to-back failures join into one stretch: samples 8000 to 9600 lost, then 1600 more, become
  // 8000 to 11200.
  if (lost_ && lost_->end == start)
    lost_->end += n;
  else
    lost_ = LostAudio{start, start + n, e};
  lost_->error = e;
  // The lost samples keep counting towards the position, so later audio still lands at its true
  // time.
  lost_pending_ += n;
  buffer_.clear();
  // Best effort on a file already failed: its stretch is counted as lost audio above either way.
  (void)!::ftruncate(fd_, at);
  // the file is already failed and reported; the header only keeps what is durable readable.
  (void)write_sizes(fd_, durable_samples_);
  return false;
}

// Hands the stretch over once. A failure after that starts a new stretch, even if it adjoins the
// one taken.
std::optional<LostAudio> take_lost_audio(ChannelWav& f) { return std::exchange(f.lost_, std::nullopt); }

std::expected<ChannelWav, MediaError> open_channel_wav(const fs::path& audio_dir, MeetingChannel channel,
                                                       std::uint64_t max_data_bytes) {
  std::error_code ec;
  fs::create_directories(audio_dir, ec);
  if (ec) return std::unexpected(MediaError{ec.message()});
  ChannelWav w;
  w.path_ = audio_dir / (channel == MeetingChannel::system ? "system.wav" : "mic.wav");
  // Zero means the format's own limit; a larger request is cut down to it.
  w.max_data_bytes_ = max_data_bytes == 0 ? kWavMaxDataBytes : std::min(max_data_bytes, kWavMaxDataBytes);
  // `O_EXCL` refuses a file that already exists, so an earlier recording is never overwritten.
  w.fd_ = ::open(w.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (w.fd_ < 0) return std::unexpected(MediaError{errno_text(errno)});
  const auto h = wav_header(0);
  if (!write_all(w.fd_, h.data(), h.size())) {
    // Saved first, because the close and the removal may change `errno`. The file is removed so
    // that it does not block a later exclusive open.
    const int e = errno;
    ::close(std::exchange(w.fd_, -1));
    std::error_code rm;
    fs::remove(w.path_, rm);
    return std::unexpected(MediaError{errno_text(e)});
  }
  w.buffer_.reserve(2 * kChannelFlushSamples + kChannelBufferBytes);
  log::debug("meeting channel audio opened", {{"path", w.path_}}, kTarget);
  return w;
}

void write_channel_samples(ChannelWav& f, std::span<const float> samples) {
  if (f.failed_ || f.fd_ < 0) return;
  std::size_t n = samples.size();
  const std::uint64_t taken = f.samples_written();
  // In samples, not bytes. The inner `min` stops the unsigned subtraction from wrapping. A limit
  // of 100 bytes is 50 samples; with 40 taken there is room for 10, so a chunk of 16 is cut to 10
  // and closes the channel. A chunk that fits exactly does not.
  const std::uint64_t room = (f.max_data_bytes_ / 2) - std::min(taken, f.max_data_bytes_ / 2);
  bool at_limit = false;
  if (n > room) {
    n = static_cast<std::size_t>(room);
    at_limit = true;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so the shift below works on the plain bit pattern: -2 is 0xFFFE and is stored as
    // FE FF.
    const auto v = static_cast<std::uint16_t>(channel_sample(samples[i]));
    f.buffer_.push_back(static_cast<std::uint8_t>(v));
    f.buffer_.push_back(static_cast<std::uint8_t>(v >> 8));
    // A chunk far beyond the flush point (a long run of padding) is written in steps.
    if (f.buffer_.size() >= 4 * kChannelFlushSamples) (void)f.flush();
  }
  f.since_flush_ += n;
  if (f.since_flush_ >= kChannelFlushSamples || at_limit) {
    f.since_flush_ = 0;
    // A failed flush keeps its stretch as lost audio, which the session records as a gap.
    (void)f.flush();
  }
  if (at_limit) {
    // A RIFF header cannot declare more: the file is kept whole at its limit and takes no more.
    log::error("a meeting channel file reached the size limit of a WAV file; this channel stops recording to disk",
               {{"path", f.path_}, {"samples", f.samples_written()}}, kTarget);
    // Set after the last flush: from now on writes return at once, and `finish_channel_wav` closes
    // the file without flushing again.
    f.failed_ = true;
  }
}

// Dropped audio is replaced by the same number of zeros, so that what follows stays aligned with
// the other channel.
void pad_channel_silence(ChannelWav& f, std::uint64_t n) {
  if (n == 0) return;
  log::warn("padding a meeting channel for audio the capture layer dropped", {{"path", f.path_}, {"samples", n}},
            kTarget);
  f.append_zeros(n);
}

// Goes through `write_channel_samples`, so padding obeys the same flush steps and size limit.
// 10000 zeros go in as 4096, 4096 and 1808; the loop ends early once the file takes no more.
void ChannelWav::append_zeros(std::uint64_t n) {
  static const std::vector<float> zeros(4096, 0.0f);
  while (n > 0 && !failed_ && fd_ >= 0) {
    const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
    write_channel_samples(*this, std::span<const float>(zeros.data(), k));
    n -= k;
  }
}

// May be called again: a closed file only logs and returns its path. A failed last flush is
// returned as an error only if no failure was already standing before it.
std::expected<fs::path, MediaError> finish_channel_wav(ChannelWav& f) {
  if (f.fd_ >= 0) {
    const bool had_failed = f.write_error_ != 0;
    const bool ok = f.failed_ ? (f.buffer_.clear(), true) : f.flush();
    const int e = f.write_error_;
    // The descriptor is given up before the result is looked at, so even a failed close is not
    // repeated by the destructor.
    const bool closed = ::close(std::exchange(f.fd_, -1)) == 0;
    f.lost_pending_ = 0;  // a tail the last flush lost is not in the file
    if (!ok && !had_failed) return std::unexpected(MediaError{errno_text(e)});
    if (!closed) return std::unexpected(MediaError{errno_text(errno)});
  }
  log::info("meeting channel audio closed",
            {{"path", f.path_}, {"samples", f.samples_written()}, {"seconds", f.samples_written() / 16000}}, kTarget);
  return f.path_;
}

// Takes the length of the file, not the sizes in its header, as the truth, and returns the number
// of samples. Repairing a mended file again gives the same result.
std::expected<std::uint64_t, MediaError> repair_channel_wav(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(MediaError{path.filename().string() + ": " + errno_text(errno)});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::array<std::uint8_t, 44> h{};
  const auto got = ::pread(fd, h.data(), h.size(), 0);
  const auto want = wav_header(0);
  // Everything but the two sizes must be the header this program writes.
  const bool ours = got == static_cast<ssize_t>(h.size()) && std::memcmp(h.data(), want.data(), 4) == 0 &&
                    std::memcmp(h.data() + 8, want.data() + 8, 32) == 0;
  if (!ours) return std::unexpected(MediaError{path.filename().string() + ": not a meeting channel file"});
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(MediaError{path.filename().string() + ": " + errno_text(errno)});
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The header check has read 44 bytes, so the subtraction has something to work on. Half a sample
  // at the end is dropped: 1047 bytes leave 1003 of data, cut to 1002, so the file becomes 1046
  // bytes with 501 samples.
  const std::uint64_t data = std::min<std::uint64_t>((size - 44) & ~std::uint64_t{1}, kWavMaxDataBytes);
  if (size != 44 + data && ::ftruncate(fd, static_cast<off_t>(44 + data)) != 0)
    return std::unexpected(MediaError{path.filename().string() + ": " + errno_text(errno)});
  // Synced before the count is returned, so a caller can record that length knowing the file was
  // flushed to match it.
  if (!write_sizes(fd, data / 2) || ::fsync(fd) != 0)
    return std::unexpected(MediaError{path.filename().string() + ": " + errno_text(errno)});
  return data / 2;
}

// Empty means the file could not be opened as audio; zero means it opened but holds no frames.
std::optional<std::uint64_t> wav_frames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return std::nullopt;
  sf_close(f);
  return info.frames < 0 ? 0 : static_cast<std::uint64_t>(info.frames);
}

// ---- stereo copy

namespace {

struct SndFile {
  SNDFILE* f = nullptr;
  SF_INFO info{};
  ~SndFile() {
    if (f) sf_close(f);
  }
};

std::expected<void, MediaError> open_for_read(const fs::path& p, SndFile& out) {
  out.f = sf_open(p.c_str(), SFM_READ, &out.info);
  // With no handle to ask, libsndfile reports the error of the failed open through a null one.
  if (!out.f) return std::unexpected(MediaError{p.filename().string() + ": " + sf_strerror(nullptr)});
  return {};
}

}  // namespace

// Microphone on the left, system sound on the right, the shorter side filled with silence. An
// empty result is not an error: there was no microphone file, or no frames at all. System sound
// alone makes no copy.
std::expected<std::optional<fs::path>, MediaError> compose_stereo_recording(const fs::path& audio_dir,
                                                                            std::uint64_t max_data_bytes) {
  const auto mic_path = audio_dir / "mic.wav", sys_path = audio_dir / "system.wav";
  std::error_code ec;
  if (!fs::exists(mic_path, ec)) return std::optional<fs::path>{};
  SndFile mic, sys;
  KIVO_TRY(open_for_read(mic_path, mic));
  const bool have_sys = fs::exists(sys_path, ec);
  if (have_sys) KIVO_TRY(open_for_read(sys_path, sys));
  const auto frames = std::max<sf_count_t>(mic.info.frames, have_sys ? sys.info.frames : 0);
  if (frames <= 0) return std::optional<fs::path>{};
  const std::uint64_t limit = max_data_bytes == 0 ? kWavMaxDataBytes : std::min(max_data_bytes, kWavMaxDataBytes);
  // A stereo frame takes 4 bytes, so a limit of 4000 bytes allows 1000 frames. Checked before the
  // part file is created.
  if (static_cast<std::uint64_t>(frames) * 4 > limit)
    return std::unexpected(MediaError{"the stereo copy of " + std::to_string(frames) +
                                      " frames would pass the 4 GiB size limit of a WAV file; the channel files "
                                      "are kept as they are"});

  const auto out_path = audio_dir / "recording.wav";
  const auto part_path = audio_dir / kStereoPartName;
  // Whatever ends the copy before it is whole, nothing of it stays.
  struct PartGuard {
    fs::path path;
    bool armed = true;
    ~PartGuard() {
      std::error_code e;
      if (armed) fs::remove(path, e);
    }
  } part_guard{part_path};
  SF_INFO oi{};
  oi.samplerate = 16000;
  oi.channels = 2;
  oi.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  // Declared after the guard, so on an early return the handle is closed before the part file is
  // removed.
  SndFile out;
  out.f = sf_open(part_path.c_str(), SFM_WRITE, &oi);
  if (!out.f) return std::unexpected(MediaError{"recording.wav: " + std::string(sf_strerror(nullptr))});

  // Block by block: a channel hour is about 115 MB, never held whole.
  constexpr sf_count_t kBlock = 16384;
  std::vector<short> l(kBlock), r(kBlock), lr(2 * kBlock);
  std::vector<int> tmp(kBlock);
  for (sf_count_t at = 0; at < frames;) {
    const sf_count_t want = std::min(kBlock, frames - at);
    auto read_side = [&](SndFile& s, bool present, std::vector<short>& dst) -> std::expected<void, MediaError> {
      // Silence first, so whatever the side cannot supply stays zero. With 20000 frames on a side
      // and a full block starting at 16384, 3616 are read and 12768 remain silent.
      std::fill(dst.begin(), dst.begin() + want, short{0});
      if (!present || s.info.frames <= at) return {};
      // No seek is needed: each side is read in the same steps by which `at` advances.
      const sf_count_t avail = std::min(want, s.info.frames - at);
      if (s.info.channels == 1) {
        if (sf_readf_short(s.f, dst.data(), avail) != avail)
          return std::unexpected(MediaError{std::string("reading a channel file failed: ") + sf_strerror(s.f)});
        return {};
      }
      // A multi-channel file contributes its first channel.
      std::vector<short> wide(static_cast<std::size_t>(avail * s.info.channels));
      if (sf_readf_short(s.f, wide.data(), avail) != avail)
        return std::unexpected(MediaError{std::string("reading a channel file failed: ") + sf_strerror(s.f)});
      for (sf_count_t i = 0; i < avail; ++i)
        dst[static_cast<std::size_t>(i)] = wide[static_cast<std::size_t>(i * s.info.channels)];
      return {};
    };
    KIVO_TRY(read_side(mic, true, l));
    KIVO_TRY(read_side(sys, have_sys, r));
    for (sf_count_t i = 0; i < want; ++i) {
      lr[static_cast<std::size_t>(2 * i)] = l[static_cast<std::size_t>(i)];
      lr[static_cast<std::size_t>(2 * i + 1)] = r[static_cast<std::size_t>(i)];
    }
    if (sf_writef_short(out.f, lr.data(), want) != want)
      return std::unexpected(MediaError{std::string("writing recording.wav failed: ") + sf_strerror(out.f)});
    at += want;
  }
  // Closed by hand because the destructor would discard the result, and a late write error may
  // only show here. The exchange leaves it nothing to close twice.
  const int closed = sf_close(std::exchange(out.f, nullptr));
  if (closed != 0)
    return std::unexpected(MediaError{std::string("closing recording.wav failed: ") + sf_error_number(closed)});
  // On disk before it takes the name: a copy under the final name is always a whole one.
  {
    // libsndfile has closed its own descriptor; `fsync` acts on the file, so a new read-only one
    // will do.
    const int fd = ::open(part_path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (!synced) return std::unexpected(MediaError{"writing recording.wav failed: " + errno_text(e)});
  }
  std::error_code rn;
  // Both names are in one folder, so the rename replaces an earlier copy in a single step. If it
  // fails, the guard is still armed and removes the part file.
  fs::rename(part_path, out_path, rn);
  if (rn) return std::unexpected(MediaError{"writing recording.wav failed: " + rn.message()});
  part_guard.armed = false;
  log::info("composed the stereo meeting recording",
            {{"path", out_path}, {"frames", static_cast<std::int64_t>(frames)}}, kTarget);
  return std::optional<fs::path>(out_path);
}

}  // namespace kivo::meeting
