/*
 * Opens a libavcodec H.264 encoder by name and settles how pictures must reach it: in system
 * memory, or uploaded into a device's frames. The opener sets size, pixel format and device, lets
 * the caller's callback set the rest, and only then opens the codec; its result owns the context.
 * The probe runs that same opener on a small picture for one candidate after another and returns
 * the first name that opens. While it runs, a process-wide log callback gathers the libraries'
 * errors through a per-thread pointer, so each failure can be logged with its reason.
 */
#include "h264_encoder.hpp"

#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/screen/segment.hpp"

#include "output_file.hpp"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

namespace kivo::screen {

namespace detail {

namespace {

// A format without a descriptor, AV_PIX_FMT_NONE included, counts as not hardware.
bool is_hardware_format(AVPixelFormat f) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(f);
  return d && (d->flags & AV_PIX_FMT_FLAG_HWACCEL);
}

// The system-memory format to give an encoder that takes pictures as they are: 4:2:0 planar or NV12
// where it lists them, else the first it lists.
AVPixelFormat system_format(const AVCodec& codec) {
  // Planar 4:2:0 wins at once, NV12 only after the whole list: {YUV444P, NV12} gives NV12,
  // {YUV444P} gives YUV444P. A list of hardware formats alone leaves `first` at NONE and falls
  // back to planar 4:2:0.
  if (!codec.pix_fmts) return AV_PIX_FMT_YUV420P;
  AVPixelFormat first = AV_PIX_FMT_NONE;
  bool nv12 = false;
  for (const AVPixelFormat* f = codec.pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
    if (is_hardware_format(*f)) continue;
    if (*f == AV_PIX_FMT_YUV420P) return *f;
    if (*f == AV_PIX_FMT_NV12) nv12 = true;
    if (first == AV_PIX_FMT_NONE) first = *f;
  }
  return nv12 ? AV_PIX_FMT_NV12 : first == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : first;
}

// The upload format of a device's frames: NV12 where the device takes it, else the first it takes.
AVPixelFormat upload_format(AVBufferRef* device) {
  AVPixelFormat out = AV_PIX_FMT_NV12;
  // Null when the device reports no constraints; NV12 then stands.
  AVHWFramesConstraints* c = av_hwdevice_get_hwframe_constraints(device, nullptr);
  if (c && c->valid_sw_formats) {
    out = c->valid_sw_formats[0];
    for (const AVPixelFormat* f = c->valid_sw_formats; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == AV_PIX_FMT_NV12) out = *f;
  }
  av_hwframe_constraints_free(&c);
  return out == AV_PIX_FMT_NONE ? AV_PIX_FMT_NV12 : out;
}

// The first way the encoder declares of being given a device (its frames, or the device alone).
const AVCodecHWConfig* device_config(const AVCodec& codec) {
  // Ends at the null that follows the last configuration, so a software encoder that declares none
  // gives null.
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* c = avcodec_get_hw_config(&codec, i);
    if (!c) return nullptr;
    if (c->methods & (AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX | AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) return c;
  }
}

}  // namespace

// The source is left with a null context, so its destructor frees nothing.
OpenedEncoder::OpenedEncoder(OpenedEncoder&& o) noexcept
    : context(std::exchange(o.context, nullptr)), picture_format(o.picture_format), upload(o.upload) {}
OpenedEncoder& OpenedEncoder::operator=(OpenedEncoder&& o) noexcept {
  if (this != &o) {
    avcodec_free_context(&context);
    context = std::exchange(o.context, nullptr);
    picture_format = o.picture_format;
    upload = o.upload;
  }
  return *this;
}
OpenedEncoder::~OpenedEncoder() { avcodec_free_context(&context); }

std::expected<OpenedEncoder, ScreenError> open_h264_encoder(std::string_view name, std::uint32_t width,
                                                            std::uint32_t height, const ConfigureEncoder& configure) {
  quiet_media_libraries();
  // The C lookup needs a terminated string, which a string_view does not promise.
  const std::string n(name);
  const AVCodec* codec = avcodec_find_encoder_by_name(n.c_str());
  if (!codec) return std::unexpected(ScreenError::failed(fmt::format("avcodec_find_encoder_by_name({}): none", n)));
  OpenedEncoder out;
  out.context = avcodec_alloc_context3(codec);
  if (!out.context) return std::unexpected(media_call_error("avcodec_alloc_context3", AVERROR(ENOMEM)));
  AVCodecContext& enc = *out.context;
  enc.width = static_cast<int>(width);
  enc.height = static_cast<int>(height);
  out.picture_format = system_format(*codec);
  enc.pix_fmt = out.picture_format;
  // From here every early return also frees the context, through `out`.
  if (const AVCodecHWConfig* hw = device_config(*codec)) {
    const char* type = av_hwdevice_get_type_name(hw->device_type);
    AVBufferRef* device = nullptr;
    if (int r = av_hwdevice_ctx_create(&device, hw->device_type, nullptr, nullptr, 0); r < 0)
      return std::unexpected(media_call_error(fmt::format("av_hwdevice_ctx_create({})", type ? type : "?"), r));
    // Frames are preferred when both ways are declared; the device alone serves when the
    // configuration names no hardware format.
    if ((hw->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) && is_hardware_format(hw->pix_fmt)) {
      // Pictures are uploaded into frames of the device.
      AVBufferRef* frames = av_hwframe_ctx_alloc(device);
      // The frames context holds its own reference to the device, so ours can go, even when the
      // allocation failed.
      av_buffer_unref(&device);
      if (!frames) return std::unexpected(media_call_error("av_hwframe_ctx_alloc", AVERROR(ENOMEM)));
      auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
      fc->format = hw->pix_fmt;
      fc->sw_format = upload_format(fc->device_ref);
      fc->width = enc.width;
      fc->height = enc.height;
      fc->initial_pool_size = 16;
      if (int r = av_hwframe_ctx_init(frames); r < 0) {
        // Not yet owned by the encoder context, so it must be released here.
        av_buffer_unref(&frames);
        return std::unexpected(media_call_error(fmt::format("av_hwframe_ctx_init({})", type ? type : "?"), r));
      }
      // The reference passes to the encoder context, which keeps `fc` valid below.
      enc.hw_frames_ctx = frames;
      enc.pix_fmt = hw->pix_fmt;
      out.picture_format = fc->sw_format;
      out.upload = true;
    } else {
      enc.hw_device_ctx = device;  // pictures in system memory, encoded on this device
    }
  }
  // Must come before avcodec_open2, which reads these settings; the callback has to set the time
  // base, as nothing here does.
  if (configure) configure(enc);
  if (int r = avcodec_open2(&enc, codec, nullptr); r < 0)
    return std::unexpected(media_call_error(fmt::format("avcodec_open2({})", n), r));
  return out;
}

}  // namespace detail

namespace {

// What the media libraries say while this thread probes (their reason is often only there: a
// library that cannot be loaded, no device node); other threads' messages go on as before.
thread_local std::string* probe_messages = nullptr;

void probe_log(void* avcl, int level, const char* fmt, va_list vl) {
  if (!probe_messages) return av_log_default_callback(avcl, level, fmt, vl);
  // Lower levels are graver. The library hands a custom callback messages of every level, so the
  // filter has to be here.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  // Zero on every call keeps the "[name @ address]" prefix out of the text.
  int print_prefix = 0;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix);
  std::string_view text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return;
  if (!probe_messages->empty()) *probe_messages += ", ";
  *probe_messages += text;
}

}  // namespace

std::optional<std::string> probe_h264_encoder(std::span<const std::string_view> candidates) {
  constexpr std::uint32_t kProbeWidth = 640, kProbeHeight = 480;
  std::string tried;
  detail::quiet_media_libraries();
  av_log_set_callback(probe_log);
  for (std::string_view name : candidates) {
    std::string said;
    probe_messages = &said;
    auto opened = detail::open_h264_encoder(name, kProbeWidth, kProbeHeight, [](AVCodecContext& enc) {
      enc.time_base = AVRational{1, 1000};
      enc.framerate = AVRational{30, 1};
      enc.bit_rate = 2'500'000;
      enc.max_b_frames = 0;
    });
    // `said` dies with this iteration, so the pointer must not outlive it.
    probe_messages = nullptr;
    if (opened) {
      av_log_set_callback(av_log_default_callback);
      log::info("a hardware H.264 encoder opened; the screen is recorded on it",
                {{"encoder", std::string(name)}, {"tried", tried}});
      // Only the name leaves; the trial encoder closes with `opened`, and the caller opens its
      // own.
      return std::string(name);
    }
    if (!tried.empty()) tried += "; ";
    // Entries read "name: call: reason [library messages]", joined by "; ". The detail is empty
    // for a disk_full error.
    tried += fmt::format("{}: {}", name, opened.error().detail());
    if (!said.empty()) tried += " [" + said + "]";
  }
  av_log_set_callback(av_log_default_callback);
  log::warn("no hardware H.264 encoder opened", {{"tried", tried}});
  return std::nullopt;
}

}  // namespace kivo::screen
