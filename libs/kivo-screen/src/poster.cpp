// The poster image through libavcodec's JPEG encoder, the picture converted by libswscale.
#include "kivo/screen/poster.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

#include "output_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kivo::screen {

namespace fs = std::filesystem;

namespace {

// Owns the libav objects of one encode. Each free call accepts null, so a return at any step of
// `write_poster` releases just what was made by then.
struct Encoding {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* sws = nullptr;
  ~Encoding() {
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

// Writes all of `bytes` to a new file at `path`; an errno on failure, else 0.
int write_whole(const fs::path& path, const std::uint8_t* bytes, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < size) {
    // A write may take only part of the bytes, so the loop goes on from `done`; an interrupted
    // call is tried again.
    const auto n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, as `close` may overwrite errno.
      const int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at the close, so its result counts too.
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, ScreenError> write_poster(const fs::path& path, std::span<const std::uint8_t> bgra,
                                              std::uint32_t stride, std::uint32_t width, std::uint32_t height) {
  // Rows may be padded, but the last must span a full stride too: 1920 x 1080 with a stride of
  // 7680 needs 8294400 bytes. `stride` is widened before the product is taken.
  if (width == 0 || height == 0 || stride < width * 4 || bgra.size() < std::size_t(stride) * height)
    return std::unexpected(ScreenError::failed("poster: no picture"));
  detail::quiet_media_libraries();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return std::unexpected(ScreenError::failed("avcodec_find_encoder(mjpeg): none"));
  Encoding e;
  e.context = avcodec_alloc_context3(codec);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.context || !e.frame || !e.packet) return std::unexpected(media_call_error("av_frame_alloc", AVERROR(ENOMEM)));
  AVCodecContext& enc = *e.context;
  enc.width = static_cast<int>(width);
  enc.height = static_cast<int>(height);
  enc.pix_fmt = AV_PIX_FMT_YUVJ420P;
  enc.time_base = AVRational{1, 1};
  // Asks for a fixed quality instead of a target bitrate: a scale of 3 in lambda units, where a
  // lower one means a finer, larger image.
  enc.flags |= AV_CODEC_FLAG_QSCALE;
  enc.global_quality = FF_QP2LAMBDA * 3;
  if (int r = avcodec_open2(&enc, codec, nullptr); r < 0)
    return std::unexpected(media_call_error("avcodec_open2(mjpeg)", r));
  e.frame->format = enc.pix_fmt;
  e.frame->width = enc.width;
  e.frame->height = enc.height;
  e.frame->quality = enc.global_quality;
  e.frame->pts = 0;
  // Sizes the planes from the frame's format, width and height, so those must be set before.
  if (int r = av_frame_get_buffer(e.frame, 0); r < 0)
    return std::unexpected(media_call_error("av_frame_get_buffer", r));
  // Input and output sizes match, so only the pixel format changes.
  e.sws = sws_getContext(enc.width, enc.height, AV_PIX_FMT_BGRA, enc.width, enc.height, enc.pix_fmt, SWS_BICUBIC,
                         nullptr, nullptr, nullptr);
  if (!e.sws) return std::unexpected(media_call_error("sws_getContext", AVERROR(ENOMEM)));
  const std::uint8_t* src[4] = {bgra.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {static_cast<int>(stride), 0, 0, 0};
  sws_scale(e.sws, src, src_stride, 0, enc.height, e.frame->data, e.frame->linesize);
  if (int r = avcodec_send_frame(&enc, e.frame); r < 0)
    return std::unexpected(media_call_error("avcodec_send_frame", r));
  // A null frame ends the input, so the encoder gives out what it holds instead of asking for more
  // pictures.
  if (int r = avcodec_send_frame(&enc, nullptr); r < 0)
    return std::unexpected(media_call_error("avcodec_send_frame", r));
  if (int r = avcodec_receive_packet(&enc, e.packet); r < 0)
    return std::unexpected(media_call_error("avcodec_receive_packet", r));
  fs::path temp = path;
  // `a.jpg` is written as `a.tmp.jpg` in the same folder, which keeps the rename within one
  // directory.
  temp.replace_filename(path.stem().string() + ".tmp" + path.extension().string());
  if (int err = write_whole(temp, e.packet->data, static_cast<std::size_t>(e.packet->size)); err != 0) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(file_error(temp, err));
  }
  // The rename replaces an earlier poster in one step: a reader opening `path` gets the old image
  // or the whole new one.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(file_error(path, err));
  }
  return {};
}

}  // namespace kivo::screen
