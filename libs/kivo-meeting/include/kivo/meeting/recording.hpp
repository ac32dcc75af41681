#pragma once
// The meeting's audio files: one 16 kHz mono 16-bit channel file per channel (`mic.wav`,
// `system.wav`) written sample by sample and made whole on disk every 8000 samples (the samples and
// the header that declares them written together, so a killed process leaves the header at most one
// flush behind its data), the repair of a channel file a killed process left, and the stereo copy
// `recording.wav` composed from them once the session has ended.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivo/meeting/session.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

// The largest "data" chunk a RIFF header can declare, kept even (whole 16-bit samples).
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - 36 - 1;
inline constexpr std::uint64_t kChannelFlushSamples = 8000;
inline constexpr std::size_t kChannelBufferBytes = 8192;

// An I/O failure of a meeting file.
class MediaError {
 public:
  explicit MediaError(std::string message) : message_(std::move(message)) {}
  // The display text.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Samples a failed flush could not write, as positions in the channel file: the file keeps taking
// samples, and the next flush that succeeds leaves zeros in their place (a hole the file system
// need not store), so what follows stays where it belongs on the meeting's clock.
struct LostAudio {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  int error = 0;  // the system error of the last failed flush of the stretch
};

class ChannelWav {
 public:
  ChannelWav(ChannelWav&&) noexcept;
  ChannelWav& operator=(ChannelWav&&) noexcept;
  ChannelWav(const ChannelWav&) = delete;
  ~ChannelWav();  // finishes an unfinished file silently

  const fs::path& path() const { return path_; }
  // Samples taken so far: those on disk and declared by the header, then those still buffered.
  std::uint64_t samples_written() const { return durable_samples_ + lost_pending_ + buffer_.size() / 2; }
  // Samples on disk and declared by the header.
  std::uint64_t durable_samples() const { return durable_samples_; }
  // The file takes no more samples (it reached the size limit of a WAV file).
  bool failed() const { return failed_; }
  bool finished() const { return fd_ < 0; }
  // The system error of the last flush when it failed (0: it succeeded, or none failed yet).
  int write_error() const { return write_error_; }
  bool disk_full() const;

 private:
  friend std::expected<ChannelWav, MediaError> open_channel_wav(const fs::path&, MeetingChannel, std::uint64_t);
  friend void write_channel_samples(ChannelWav&, std::span<const float>);
  friend void pad_channel_silence(ChannelWav&, std::uint64_t);
  friend std::expected<fs::path, MediaError> finish_channel_wav(ChannelWav&);
  friend std::optional<LostAudio> take_lost_audio(ChannelWav&);
  ChannelWav() = default;
  // Writes the buffer after the samples on disk (and the zeros of a stretch lost before it), then
  // the header for all of them. On a failure the file is cut back to what the header declared
  // before, the header rewritten for that, and the buffered samples join the lost stretch; the next
  // flush tries again.
  bool flush();
  void append_zeros(std::uint64_t n);

  fs::path path_;
  int fd_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t durable_samples_ = 0;
  std::uint64_t since_flush_ = 0;
  std::uint64_t max_data_bytes_ = kWavMaxDataBytes;
  bool failed_ = false;
  int write_error_ = 0;
  std::uint64_t lost_pending_ = 0;  // lost samples not yet stood for by zeros in the file
  std::optional<LostAudio> lost_;   // lost since the last take_lost_audio
};

// Creates `audio_dir` and `mic.wav` or `system.wav` in it, header written; a file already there is
// never written into (an error: it is another recording).
// `max_data_bytes` 0 means the WAV limit; a file that reaches it stops taking samples, logged.
std::expected<ChannelWav, MediaError> open_channel_wav(const fs::path& audio_dir, MeetingChannel channel,
                                                       std::uint64_t max_data_bytes = 0);
void write_channel_samples(ChannelWav& file, std::span<const float> samples);
void pad_channel_silence(ChannelWav& file, std::uint64_t n);
std::expected<fs::path, MediaError> finish_channel_wav(ChannelWav& file);
// The samples failed flushes lost since the last call (one stretch when they follow each other).
std::optional<LostAudio> take_lost_audio(ChannelWav& file);

// Makes a channel file a killed process left whole: its header declares every whole sample on disk
// (a trailing odd byte is cut off). Answers the number of samples; an error for a file that is not a
// channel file of this program or cannot be rewritten.
std::expected<std::uint64_t, MediaError> repair_channel_wav(const fs::path& path);

// The 16-bit value of a sample: clamped to [-1, 1], times 32767, truncated toward zero.
std::int16_t channel_sample(float x);

// Joins `mic.wav` (left) and `system.wav` (right, zeros when absent) of `audio_dir` into
// `recording.wav`, reading both files block by block. The copy is written under a temporary name and
// renamed once whole, so `recording.wav` is only ever a complete copy; a copy that fails leaves
// nothing behind. Nothing when there is no microphone file or no sample; an error when a file cannot
// be read or written, or when the stereo file would pass the WAV size limit (`max_data_bytes`, 0
// meaning the limit itself).
std::expected<std::optional<fs::path>, MediaError> compose_stereo_recording(const fs::path& audio_dir,
                                                                            std::uint64_t max_data_bytes = 0);
// The temporary name the stereo copy is written under.
inline constexpr std::string_view kStereoPartName = "recording.wav.part";
// The empty file the finish leaves in the audio folder when the meeting's end could not be stored
// (a full disk refuses the row long before it refuses an empty file): the meeting ended, its channel
// files are whole, so the next start finishes it from them instead of taking it for one cut off.
inline constexpr std::string_view kEndedMarkName = ".ended";

// The frames of a readable WAV file; nothing when it is absent or cannot be read.
std::optional<std::uint64_t> wav_frames(const fs::path& path);

}  // namespace kivo::meeting
