// The segment writer over libavcodec (x264, or the hardware encoder found), libswscale (BGRA to the
// encoder's picture format) and libavformat (fragmented MP4 written through our own file output, so a
// full disk is seen at the write that meets it).
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/screen/segment.hpp"

#include "h264_encoder.hpp"
#include "output_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kivo::screen {

namespace fs = std::filesystem;

namespace {

// Also the denominator of the encoder's time base; kUnitsPerMs must stay a thousandth of it.
constexpr std::int64_t kUnitsPerSecond = 1000;  // sample times in milliseconds
constexpr std::int64_t kUnitsPerMs = 1;

// Checks the byte pattern: a lead byte and the number of continuation bytes it calls for. An empty
// string passes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The length comes from the lead byte's top bits: 0xC3 starts with 110 and gives 2, while a
    // lone continuation byte such as 0x80 gives 0 and is refused.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Part 7 becomes part-00007.mp4. The padding keeps name order equal to number order up to 99,999,
// which write_review_file relies on when it sorts.
std::string part_file_name(std::uint32_t part) { return fmt::format("part-{:05}.mp4", part); }

// The paths come in directory order, so a caller that needs them in sequence must sort. A
// directory that cannot be opened gives an empty list, and an error midway ends the list with what
// was found.
std::vector<fs::path> list_part_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!valid_utf8(name) || !name.starts_with("part-")) continue;
    const auto dot = name.rfind('.');
    // The extension must be exactly mp4 in lower case. What stands between the prefix and the dot
    // is not checked, so part-x.mp4 is listed too.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "mp4") continue;
    out.push_back(it->path());
  }
  return out;
}

// Null, empty, non-numeric and too large values all give the quality mode. "+2" gives 2, and "7"
// is returned as 7, which create then treats as an unknown mode.
std::uint32_t rate_control_mode(const char* value) {
  constexpr std::uint32_t kQuality = 3;
  if (!value) return kQuality;
  std::string_view v(value);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty()) return kQuality;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kQuality;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so n never grows past eleven digits and the 64-bit sum cannot
    // overflow however long the text is.
    if (n > std::numeric_limits<std::uint32_t>::max()) return kQuality;
  }
  return static_cast<std::uint32_t>(n);
}

// Turns seconds into frames, with zeros counted as 1. At 10 frames per second, 2 and 5 seconds
// give 20 and 50; a maximum below the minimum is raised to it, so 4 and 1 give 40 and 40.
KeySpacing key_spacing(const EncoderSettings& s) {
  const std::uint32_t fps = std::max(s.fps, 1u);
  const std::uint32_t min = fps * std::max(s.keyframe_min_secs, 1u);
  return {min, std::max(min, fps * std::max(s.keyframe_max_secs, 1u))};
}

struct SegmentWriter::State {
  EncoderSettings settings;
  fs::path path;
  std::unique_ptr<detail::OutputFile> file;
  AVFormatContext* fmt = nullptr;
  AVIOContext* io = nullptr;
  detail::OpenedEncoder encoder;
  // Borrowed from encoder, so the destructor below does not free it.
  AVCodecContext* enc = nullptr;  // encoder.context
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;     // the picture in system memory
  AVFrame* uploaded = nullptr;  // the picture in the device's frame, for an encoder that takes those
  AVPacket* held = nullptr;     // the last packet, written once the next one gives its duration
  bool holding = false;
  // Used only for the last packet, which has no successor to measure against.
  std::int64_t frame_duration = 0;
  // Starts at -1 so that the first picture may have time 0.
  std::int64_t last_time = -1;
  // Counts the key frame itself. 0 occurs only before the first picture, which is therefore always
  // forced.
  std::uint32_t frames_since_key = 0;
  KeySpacing spacing;
  bool key_requested = false;
  std::uint64_t frames = 0;
  // Picture indices from 0, counted over the pictures submitted to this segment.
  std::vector<std::uint64_t> forced;
  bool header_written = false;

  // The muxer goes before the io it writes through, and file is destroyed after this body, so io
  // does not outlive the file it was made over.
  ~State() {
    av_packet_free(&held);
    av_frame_free(&uploaded);
    av_frame_free(&frame);
    sws_freeContext(sws);
    if (fmt) avformat_free_context(fmt);
    detail::free_output_io(io);
  }

  // The failure of a call, seen through the file's own errno first.
  ScreenError fail(std::string_view label, int averror) const {
    if (file && file->error) return file_error(path, file->error);
    return media_call_error(label, averror);
  }

  // end is in milliseconds and becomes the held packet's end: a packet at 100 with end 133 lasts
  // 33. The duration is at least 1.
  std::expected<void, ScreenError> write_held(std::int64_t end) {
    held->duration = std::max<std::int64_t>(end - held->pts, 1);
    held->stream_index = stream->index;
    av_packet_rescale_ts(held, enc->time_base, stream->time_base);
    const int r = av_write_frame(fmt, held);
    // Released and marked as gone before the error check, so a failed write leaves no stale packet
    // behind.
    av_packet_unref(held);
    holding = false;
    if (r < 0 || file->error) return std::unexpected(fail("WriteSample", r));
    return {};
  }

  // Takes every packet the encoder has ready; each held packet is written once the next arrives.
  std::expected<void, ScreenError> drain(AVPacket* pkt) {
    for (;;) {
      const int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r < 0) return std::unexpected(fail("ProcessOutput", r));
      // With B-frames off, packets leave the encoder in picture order, so the time of the new one
      // is where the held one ends.
      if (holding)
        if (auto w = write_held(pkt->pts); !w) {
          av_packet_unref(pkt);
          return w;
        }
      av_packet_move_ref(held, pkt);
      holding = true;
    }
  }
};

// State is complete only in this file, so the members that create, move or destroy it are defined
// here. After a move the source has no State and can only be assigned to or destroyed.
SegmentWriter::SegmentWriter(std::unique_ptr<State> s) : s_(std::move(s)) {}
SegmentWriter::SegmentWriter(SegmentWriter&&) noexcept = default;
SegmentWriter& SegmentWriter::operator=(SegmentWriter&&) noexcept = default;
// Writes nothing: a writer dropped without finish() leaves out the held packet and the trailer.
SegmentWriter::~SegmentWriter() = default;
const fs::path& SegmentWriter::path() const { return s_->path; }
std::uint32_t SegmentWriter::frames_since_key() const { return s_->frames_since_key; }
const std::vector<std::uint64_t>& SegmentWriter::forced_keys() const { return s_->forced; }

// The steps depend on each other: the encoder must be open before its parameters can be copied to
// the stream, and the stream must exist before the header is written. An early return frees what
// State already holds.
std::expected<SegmentWriter, ScreenError> SegmentWriter::create(const EncoderSettings& settings, std::uint32_t part) {
  detail::quiet_media_libraries();
  auto s = std::make_unique<State>();
  s->settings = settings;
  s->path = settings.output_dir / part_file_name(part);
  const std::uint32_t fps = std::max(settings.fps, 1u);
  // At 30 frames per second this is 33 ms, rounded down. Above 1,000 it would be 0, which
  // write_held raises to 1.
  s->frame_duration = kUnitsPerSecond / fps;
  s->spacing = key_spacing(settings);

  // The encoder and its properties.
  const std::uint32_t mode = rate_control_mode(std::getenv("KIVO_SCREEN_RC_MODE"));
  constexpr int kQuality = 70;
  bool mode_applied = true;
  // The callback sets the context up; mode_applied is captured by reference and logged afterwards.
  auto opened = detail::open_h264_encoder(settings.encoder, settings.width, settings.height, [&](AVCodecContext& e) {
    auto* enc = &e;
    enc->time_base = AVRational{1, static_cast<int>(kUnitsPerSecond)};
    enc->framerate = AVRational{static_cast<int>(settings.fps), 1};
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->bit_rate = settings.bitrate;
    // The same limit that write() applies itself, so the encoder's own key frame spacing agrees
    // with the forced ones.
    enc->gop_size = static_cast<int>(s->spacing.max_frames);
    enc->keyint_min = static_cast<int>(s->spacing.min_frames);
    // Without reordering, packets come out in the order pictures went in, which drain needs to
    // work out durations.
    enc->max_b_frames = 0;
    // Puts the parameter sets into the context's setup data, from where they are copied to the
    // stream before the header is written.
    enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Options an encoder does not have are refused by it and change nothing.
    av_opt_set(enc->priv_data, "preset", "veryfast", 0);
    // Key frames only where the rule puts them, and forced ones are IDR frames (a new segment can
    // begin at any of them).
    av_opt_set(enc->priv_data, "forced-idr", "1", 0);
    av_opt_set(enc->priv_data, "x264-params", "scenecut=0", 0);
    switch (mode) {
      case 0:  // constant bit rate
        enc->rc_max_rate = settings.bitrate;
        enc->rc_min_rate = settings.bitrate;
        enc->rc_buffer_size = static_cast<int>(settings.bitrate);
        av_opt_set(enc->priv_data, "nal-hrd", "cbr", 0);
        break;
      case 1:  // peak-constrained: the average with a cap of twice it
        enc->rc_max_rate = 2LL * settings.bitrate;
        // The doubling is done in 64 bits and then capped, as the field is an int: a rate of
        // 1,500,000,000 would give 3,000,000,000 and is cut to 2,147,483,647.
        enc->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(2LL * settings.bitrate, INT32_MAX));
        break;
      case 2:  // unconstrained average bit rate
        break;
      case 3:  // quality: the quality scale 0-100 onto x264's constant rate factor 51-0
        // Quality 70 gives 51 x 30 / 100 = 15.3. The average bit rate set above is cleared only if
        // the encoder accepts the option.
        if (av_opt_set_double(enc->priv_data, "crf", 51.0 * (100 - kQuality) / 100.0, 0) >= 0)
          enc->bit_rate = 0;
        else
          mode_applied = false;  // an encoder without it keeps the average bit rate
        break;
      case 4:  // low delay
        if (av_opt_set(enc->priv_data, "tune", "zerolatency", 0) < 0) mode_applied = false;
        break;
      // An unknown mode is not an error: the average bit rate stays in force and the log shows the
      // mode as not applied.
      default:
        mode_applied = false;
        break;
    }
  });
  if (!opened) return std::unexpected(opened.error());
  s->encoder = std::move(*opened);
  s->enc = s->encoder.context;
  auto* enc = s->enc;
  log::info("encoder codec properties applied where the vendor allowed", {{"encoder", settings.encoder},
                                                                          {"rate_control_quality_mode", mode_applied},
                                                                          {"quality", mode == 3},
                                                                          {"gop", true}});

  // The file and the muxer.
  s->file = std::make_unique<detail::OutputFile>();
  // Opened after the encoder, so a failure to open the encoder does not touch the output path.
  if (int e = s->file->open(s->path, settings.write_fault); e != 0) return std::unexpected(file_error(s->path, e));
  s->io = detail::make_output_io(*s->file);
  if (!s->io) return std::unexpected(media_call_error("avio_alloc_context", AVERROR(ENOMEM)));
  if (int r = avformat_alloc_output_context2(&s->fmt, nullptr, "mp4", nullptr); r < 0 || !s->fmt)
    return std::unexpected(media_call_error("avformat_alloc_output_context2", r < 0 ? r : AVERROR(ENOMEM)));
  s->fmt->pb = s->io;
  s->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  s->stream = avformat_new_stream(s->fmt, nullptr);
  if (!s->stream) return std::unexpected(media_call_error("avformat_new_stream", AVERROR(ENOMEM)));
  s->stream->time_base = enc->time_base;
  s->stream->avg_frame_rate = enc->framerate;
  if (int r = avcodec_parameters_from_context(s->stream->codecpar, enc); r < 0)
    return std::unexpected(media_call_error("avcodec_parameters_from_context", r));
  AVDictionary* opts = nullptr;
  // A fragment begins at a key frame and the header lists no samples, so the fragments already
  // written can be played even if the trailer never is.
  av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  const int hr = avformat_write_header(s->fmt, &opts);
  av_dict_free(&opts);
  if (hr < 0 || s->file->error) return std::unexpected(s->fail("BeginWriting", hr));
  s->header_written = true;

  // The picture conversion.
  const AVPixelFormat picture_format = s->encoder.picture_format;
  // Source and target have the same size, so only the pixel format changes.
  s->sws = sws_getContext(enc->width, enc->height, AV_PIX_FMT_BGRA, enc->width, enc->height, picture_format,
                          SWS_BILINEAR, nullptr, nullptr, nullptr);
  s->frame = av_frame_alloc();
  s->held = av_packet_alloc();
  if (!s->sws || !s->frame || !s->held) return std::unexpected(media_call_error("sws_getContext", AVERROR(ENOMEM)));
  s->frame->format = picture_format;
  s->frame->width = enc->width;
  s->frame->height = enc->height;
  // The format, width and height above must be set first, as the buffer's size follows from them.
  if (int r = av_frame_get_buffer(s->frame, 0); r < 0)
    return std::unexpected(media_call_error("av_frame_get_buffer", r));
  // uploaded stays null for an encoder that takes pictures from system memory, and write() chooses
  // its path by that.
  if (s->encoder.upload && !(s->uploaded = av_frame_alloc()))
    return std::unexpected(media_call_error("av_frame_alloc", AVERROR(ENOMEM)));
  return SegmentWriter(std::move(s));
}

std::expected<void, ScreenError> SegmentWriter::write(std::span<const std::uint8_t> bgra, std::uint32_t stride,
                                                      std::int64_t time_ms, bool want_key) {
  auto& s = *s_;
  // Strictly rising by at least 1 ms.
  const std::int64_t t = std::max(time_ms * kUnitsPerMs, s.last_time + kUnitsPerMs);
  s.last_time = t;
  // Tested before the key frame state changes, so a refused picture is neither counted nor uses up
  // a key request. It has already moved last_time.
  if (bgra.size() < std::size_t(stride) * s.settings.height || stride < s.settings.width * 4)
    return std::unexpected(ScreenError::failed("write_video_sample: the picture is smaller than the encoded size"));
  // The picture, converted.
  if (int r = av_frame_make_writable(s.frame); r < 0) return std::unexpected(media_call_error("MFCreateSample", r));
  const std::uint8_t* src[1] = {bgra.data()};
  const int src_stride[1] = {static_cast<int>(stride)};
  sws_scale(s.sws, src, src_stride, 0, static_cast<int>(s.settings.height), s.frame->data, s.frame->linesize);
  s.frame->pts = t;
  // The key frame rule.
  if (want_key) s.key_requested = true;
  const bool force = s.frames_since_key == 0 || s.frames_since_key >= s.spacing.max_frames ||
                     (s.key_requested && s.frames_since_key >= s.spacing.min_frames);
  // The frame is reused, so the type left by a forced picture has to be cleared.
  s.frame->pict_type = AV_PICTURE_TYPE_NONE;
  if (force) {
    s.frame->pict_type = AV_PICTURE_TYPE_I;
    s.frames_since_key = 0;
    s.key_requested = false;
    // Taken before the counter goes up, so it is this picture's own index.
    s.forced.push_back(s.frames);
  }
  ++s.frames_since_key;
  ++s.frames;
  // Into the device's frame, for an encoder that takes those.
  AVFrame* input = s.frame;
  if (s.uploaded) {
    // Gives back the previous device picture before asking for a new one.
    av_frame_unref(s.uploaded);
    if (int r = av_hwframe_get_buffer(s.enc->hw_frames_ctx, s.uploaded, 0); r < 0)
      return std::unexpected(media_call_error("av_hwframe_get_buffer", r));
    if (int r = av_hwframe_transfer_data(s.uploaded, s.frame, 0); r < 0)
      return std::unexpected(media_call_error("av_hwframe_transfer_data", r));
    // The transfer copies picture data only; without these lines the encoder would see neither the
    // time nor the forced key frame.
    s.uploaded->pts = s.frame->pts;
    s.uploaded->pict_type = s.frame->pict_type;
    input = s.uploaded;
  }
  // Into the encoder; what comes out is written as its successor arrives.
  if (int r = avcodec_send_frame(s.enc, input); r < 0) return std::unexpected(s.fail("ProcessInput", r));
  AVPacket* pkt = av_packet_alloc();
  auto drained = s.drain(pkt);
  av_packet_free(&pkt);
  return drained;
}

// Consumes the writer: State moves into a local and is freed on return, on success or failure, so
// the writer cannot be used afterwards.
std::expected<void, ScreenError> SegmentWriter::finish() && {
  auto s = std::move(s_);
  // A null frame ends the input, so the drain below yields the pictures the encoder was still
  // holding.
  if (int r = avcodec_send_frame(s->enc, nullptr); r < 0) return std::unexpected(s->fail("ProcessInput", r));
  AVPacket* pkt = av_packet_alloc();
  auto drained = s->drain(pkt);
  av_packet_free(&pkt);
  if (!drained) return drained;
  // The last packet gets the nominal frame length. A segment without pictures holds nothing and
  // gets only its trailer.
  if (s->holding)
    if (auto w = s->write_held(s->held->pts + s->frame_duration); !w) return w;
  if (int r = av_write_trailer(s->fmt); r < 0 || s->file->error) return std::unexpected(s->fail("Finalize", r));
  // Bytes still buffered reach the file here. Success is reported only after the flush and the
  // close have both gone through without an error.
  avio_flush(s->io);
  if (s->file->error) return std::unexpected(file_error(s->path, s->file->error));
  if (int e = s->file->close(); e != 0) return std::unexpected(file_error(s->path, e));
  return {};
}

}  // namespace kivo::screen
