/*
 * Writes float samples to disk as a 16-bit mono WAV at 16 kHz. create opens the file and lays down
 * a 44-byte header with both size fields at zero, append converts samples and counts them, and
 * finalise uses that count to patch the sizes before closing. Until then the header claims no
 * audio. finalise moves the file handle out, so a later append returns an error.
 */
#include "kivo/audio/wav.hpp"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "kivo/core/log.hpp"

namespace kivo::audio {

namespace {

constexpr std::size_t kBufferBytes = 8192;

// Shifts bytes out lowest first, as RIFF needs, whatever the host's byte order: 32036 (0x7D24)
// becomes 24 7D 00 00.
void put_u32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

std::array<unsigned char, 44> header(std::uint32_t data_bytes, std::uint32_t riff_size) {
  std::array<unsigned char, 44> h{};
  std::memcpy(&h[0], "RIFF", 4);
  put_u32(&h[4], riff_size);
  std::memcpy(&h[8], "WAVE", 4);
  std::memcpy(&h[12], "fmt ", 4);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);
  put_u16(&h[22], 1);
  put_u32(&h[24], 16000);
  // Bytes per second, 16000 samples of 2 bytes; it must change together with the rate, block size
  // and bit depth around it.
  put_u32(&h[28], 32000);
  put_u16(&h[32], 2);
  put_u16(&h[34], 16);
  std::memcpy(&h[36], "data", 4);
  put_u32(&h[40], data_bytes);
  return h;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// Truncates toward zero after clamping, so 0.5 gives 16383 and -1.0 gives -32767. NaN is caught
// first because it would pass both clamp comparisons, and converting it to an integer is
// undefined.
std::int16_t wav_sample(float x) {
  if (std::isnan(x)) return 0;
  const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  return static_cast<std::int16_t>(c * 32767.0f);
}

DebugWav::DebugWav(std::filesystem::path p, std::FILE* f) : path_(std::move(p)), file_(f) {}

AudioResult<DebugWav> DebugWav::create(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(AudioError::other("cannot create " + parent.string() + ": " + ec.message()));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::unexpected(AudioError::other("cannot write " + path.string() + ": " + errno_text(errno)));
  DebugWav w(path, f);
  // The stream uses this buffer until it is closed, so the buffer must outlive the file. setvbuf
  // has to come before the first write.
  w.buffer_ = std::make_unique<char[]>(kBufferBytes);
  std::setvbuf(f, w.buffer_.get(), _IOFBF, kBufferBytes);
  const auto h = header(0, 0);
  if (std::fwrite(h.data(), 1, h.size(), f) != h.size()) {
    return std::unexpected(AudioError::other("cannot write " + path.string() + ": " + errno_text(errno)));
  }
  log::info("debug audio capture is ON", {{"path", path}});
  return w;
}

AudioResult<void> DebugWav::append(std::span<const float> samples) {
  if (!file_) return std::unexpected(AudioError::other("cannot append audio: the file is closed"));
  for (float x : samples) {
    const auto v = static_cast<std::uint16_t>(wav_sample(x));
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    if (std::fwrite(b, 1, 2, file_.get()) != 2) {
      return std::unexpected(AudioError::other("cannot append audio: " + errno_text(errno)));
    }
    ++samples_;
  }
  return {};
}

AudioResult<std::filesystem::path> DebugWav::finalise() && {
  auto buffer = std::move(buffer_);  // declared first: released after the file
  auto file = std::move(file_);
  auto fail = [&](int e) { return std::unexpected(AudioError::other("cannot finalise the wav: " + errno_text(e))); };
  if (!file) return fail(EBADF);
  std::FILE* f = file.get();
  const std::uint64_t data = 2 * samples_;
  // Capped so that adding 36, the header bytes after the RIFF size field, cannot wrap 32 bits.
  // 16000 samples give 32000 here and 32036 at offset 4.
  const auto data32 = static_cast<std::uint32_t>(data > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFull - 36 : data);
  unsigned char b[4];
  if (std::fflush(f) != 0) return fail(errno);
  put_u32(b, data32 + 36);
  if (std::fseek(f, 4, SEEK_SET) != 0 || std::fwrite(b, 1, 4, f) != 4) return fail(errno);
  put_u32(b, data32);
  if (std::fseek(f, 40, SEEK_SET) != 0 || std::fwrite(b, 1, 4, f) != 4) return fail(errno);
  if (std::fflush(f) != 0) return fail(errno);
  file.reset();
  log::info("debug audio written",
            {{"path", path_}, {"samples", samples_}, {"seconds", static_cast<double>(samples_) / 16000.0}});
  return path_;
}

}  // namespace kivo::audio
