// The review video over libavformat: each segment file is demuxed and its H.264 packets are copied
// into the review file with new times (never decoded); the stereo recording is decoded, converted by
// libswresample and encoded by libavcodec's AAC encoder. Video and audio packets are written in
// order of time, one of each held at a time.
#include "kivo/screen/review.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "kivo/core/log.hpp"

#include "output_file.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace kivo::screen {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<ScreenError>;

// The first of two rates compose tries. At this rate an AAC frame of 1024 samples lasts 64 ms,
// against about 21 ms at the fallback rate.
constexpr int kNativeRate = 16'000;
constexpr int kFallbackRate = 48'000;
constexpr std::int64_t kAacBitRate = 96'000;  // 12,000 bytes per second

// Owns one packet for a scope. Copying is deleted because two boxes would free the same packet,
// and p is null when the allocation failed, so compose and next_audio_packet test it before use.
struct PacketBox {
  AVPacket* p = av_packet_alloc();
  ~PacketBox() { av_packet_free(&p); }
  PacketBox() = default;
  PacketBox(const PacketBox&) = delete;
  PacketBox& operator=(const PacketBox&) = delete;
};

// One demuxed file and the stream of it that is read.
struct Reader {
  // Null until the file is open. libavformat leaves it null again when avformat_open_input fails,
  // so the destructor then has nothing to close.
  AVFormatContext* ctx = nullptr;
  int stream = -1;
  Reader() = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() {
    if (ctx) avformat_close_input(&ctx);
  }
  // Valid only once open_source_reader has succeeded. The stream belongs to ctx, so the pointer
  // dies with this Reader and must not be kept across a change of part.
  AVStream* st() const { return ctx->streams[stream]; }
};

// The label names only the failure to find a stream of the wanted type; failures to open or probe
// carry a fixed one. An early return destroys the half-built Reader, which closes what was opened.
std::expected<std::unique_ptr<Reader>, ScreenError> open_source_reader(const fs::path& path, AVMediaType type,
                                                                       std::string_view type_label) {
  auto r = std::make_unique<Reader>();
  if (int e = avformat_open_input(&r->ctx, path.c_str(), nullptr, nullptr); e < 0)
    return Fail(media_call_error("MFCreateSourceReaderFromURL", e));
  // Reads ahead to fill in codec parameters the header may not give. The packets read here are
  // buffered by libavformat and still come out of av_read_frame, so no sample is lost.
  if (int e = avformat_find_stream_info(r->ctx, nullptr); e < 0)
    return Fail(media_call_error("MFCreateSourceReaderFromURL", e));
  const int s = av_find_best_stream(r->ctx, type, -1, -1, nullptr, 0);
  if (s < 0) return Fail(media_call_error(type_label, s));
  r->stream = s;
  return r;
}

// The part files read one after another as one video stream, in the first part's time base. A
// sample's duration is the one stored with it; where the file gives none, the distance to the next
// sample of its part, or for a part's last sample the distance to the end of the part's stream.
struct PartChain {
  std::vector<fs::path> parts;
  std::unique_ptr<Reader> reader;
  // The part that reader is open on. It reaches parts.size() when the last part is used up.
  std::size_t index = 0;
  // A placeholder until compose puts the first part's time base here, which has to happen before
  // the first call of next().
  AVRational time_base{1, 1000};
  // The summed ends of the parts already finished; 0 throughout the first part.
  std::int64_t offset = 0;    // in `time_base`
  // The furthest sample end handed out so far from this part; it becomes the next part's starting
  // point.
  std::int64_t part_end = 0;  // in the current part's time base
  PacketBox pending;          // the next sample of the current part, read ahead
  bool have_pending = false;
  // The sample after pending, read to learn pending's duration and whether it is the part's last.
  // It is blank again when next() returns a sample.
  PacketBox ahead;

  // Falls back to the decode time when there is no presentation time. The result is AV_NOPTS_VALUE
  // only when both are missing, which read_one turns into an error.
  static std::int64_t time_of(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

  // The next video sample of the current part; false at the part's end.
  std::expected<bool, ScreenError> read_one(AVPacket* pkt) {
    for (;;) {
      const int r = av_read_frame(reader->ctx, pkt);
      if (r == AVERROR_EOF) return false;
      if (r < 0) return Fail(media_call_error("ReadSample", r));
      // Packets of other streams are released before the loop reads again, since av_read_frame
      // overwrites the packet without freeing what it held.
      if (pkt->stream_index != reader->stream) {
        av_packet_unref(pkt);
        continue;
      }
      if (time_of(pkt) == AV_NOPTS_VALUE) {
        av_packet_unref(pkt);
        return Fail(media_call_error("GetSampleTime", AVERROR_INVALIDDATA));
      }
      return true;
    }
  }

  // The next sample with its time moved by `offset`; false at the end of the last part.
  std::expected<bool, ScreenError> next(AVPacket* out) {
    for (;;) {
      // Nothing is pending at the very start and after the last sample of a part. One sample is
      // read and the loop goes round again, so that the code below can read its successor.
      if (!have_pending) {
        auto r = read_one(pending.p);
        if (!r) return Fail(r.error());
        if (*r) {
          have_pending = true;
          continue;
        }
        // The end of this part: the next one starts where it ended.
        if (++index >= parts.size()) return false;
        // Must run before reader is replaced, because part_end counts in the old part's time base.
        // A part ending at 15,360 in 1/15,360 adds 1,000 to an offset in 1/1000; a part with no
        // samples adds 0.
        offset += av_rescale_q(part_end, reader->st()->time_base, time_base);
        part_end = 0;
        // A later part that cannot be opened fails the whole review rather than being left out.
        auto next_reader = open_source_reader(parts[index], AVMEDIA_TYPE_VIDEO, "GetNativeMediaType(video)");
        if (!next_reader) return Fail(next_reader.error());
        reader = std::move(*next_reader);
        continue;
      }
      // False here means pending is the last sample of its part. A read error is returned at once,
      // before pending is handed out.
      auto more = read_one(ahead.p);
      if (!more) return Fail(more.error());
      const AVStream* st = reader->st();
      const AVRational tb = st->time_base;
      AVPacket* pkt = pending.p;
      const std::int64_t t = time_of(pkt);
      // A negative stored duration counts as none and goes through the fallbacks below.
      std::int64_t d = std::max<std::int64_t>(pkt->duration, 0);
      if (d == 0) {
        if (*more) {
          // With pending at 100 and its successor at 133 the duration is 33. A successor that is
          // not later gives 0, never a negative value.
          d = std::max<std::int64_t>(time_of(ahead.p) - t, 0);
        } else if (st->duration != AV_NOPTS_VALUE) {
          // The stream's end is its start plus its length: start 0, length 1,000 and a last sample
          // at 967 give 33. A missing start time counts as 0.
          const std::int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
          d = std::max<std::int64_t>(start + st->duration - t, 0);
        }
      }
      // The maximum keeps the part's end from moving back when a sample ends before an earlier one
      // did.
      part_end = std::max(part_end, t + d);
      const std::int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : t;
      // Times are first brought from this part's time base to the chain's and then shifted, as
      // offset is already in the chain's units.
      pkt->pts = offset + av_rescale_q(t, tb, time_base);
      pkt->dts = offset + av_rescale_q(dts, tb, time_base);
      pkt->duration = av_rescale_q(d, tb, time_base);
      // Moving leaves pending blank, which is what lets ahead move into it below. The reverse
      // order would overwrite the sample before it was handed out.
      av_packet_move_ref(out, pkt);
      // After a part's last sample this turns false, and the next call meets the end of file again
      // and goes on to the following part.
      have_pending = *more;
      if (*more) av_packet_move_ref(pending.p, ahead.p);
      return true;
    }
  }
};

// The recording's decoder.
struct AudioSource {
  std::unique_ptr<Reader> reader;
  // Null until compose calls open_decoder; avcodec_free_context accepts that, so a source whose
  // decoder was never opened can still be destroyed.
  AVCodecContext* dec = nullptr;
  ~AudioSource() { avcodec_free_context(&dec); }
};

// Needs a.reader already open. A context allocated here stays in a.dec when a later step fails and
// is freed with the AudioSource.
std::expected<void, ScreenError> open_decoder(AudioSource& a) {
  const AVCodecParameters* par = a.reader->st()->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return Fail(media_call_error("GetNativeMediaType(audio)", AVERROR_DECODER_NOT_FOUND));
  a.dec = avcodec_alloc_context3(codec);
  if (!a.dec) return Fail(media_call_error("GetNativeMediaType(audio)", AVERROR(ENOMEM)));
  if (int e = avcodec_parameters_to_context(a.dec, par); e < 0)
    return Fail(media_call_error("GetNativeMediaType(audio)", e));
  // Some files give a channel count without saying which channels they are. The converter is set
  // up from this layout later, so the default for the count is filled in, such as stereo for 2.
  if (a.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&a.dec->ch_layout, a.dec->ch_layout.nb_channels);
  if (int e = avcodec_open2(a.dec, codec, nullptr); e < 0)
    return Fail(media_call_error("GetNativeMediaType(audio)", e));
  return {};
}

// The review file being written: the muxer over our file, the copied video stream and the AAC
// stream with its encoder, converter and sample queue.
struct ReviewWriter {
  detail::OutputFile file;
  AVIOContext* io = nullptr;
  AVFormatContext* fmt = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVCodecContext* enc = nullptr;
  SwrContext* swr = nullptr;
  AVAudioFifo* fifo = nullptr;
  // The encoder's sample rate, which also makes its time base: one unit is one sample.
  int rate = 0;
  // The number of samples sent to the encoder so far, used as the time of the next frame.
  std::int64_t next_audio_pts = 0;
  bool input_done = false;  // the recording is read to its end and flushed into the queue
  // Set when the encoder has been told that no more frames come, so that it is told only once.
  bool encoder_done = false;

  ReviewWriter() = default;
  ReviewWriter(const ReviewWriter&) = delete;
  ReviewWriter& operator=(const ReviewWriter&) = delete;
  // The muxer context does not close an output it was lent, so io is freed separately and after
  // it. The file member is destroyed after this body, so it outlives the io made over it.
  ~ReviewWriter() {
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&swr);
    avcodec_free_context(&enc);
    if (fmt) avformat_free_context(fmt);
    detail::free_output_io(io);
  }

  // A failed call, seen through the file's own errno first.
  ScreenError fail(std::string_view label, int averror) const {
    // The muxer may report success or a vague code while the file has already recorded the real
    // cause, such as a full disk. Callers therefore also come here with an averror that is not
    // negative.
    if (file.error) return file_error(file.path, file.error);
    return media_call_error(label, averror);
  }
};

// Needs w.fmt, because the container decides one of the encoder's flags. On failure, what was made
// stays in w and is freed with it.
std::expected<void, ScreenError> add_aac_stream(ReviewWriter& w, const AVCodecContext* dec, int rate,
                                                const ReviewOptions& options) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return Fail(media_call_error("MFCreateMediaType(aac)", AVERROR_ENCODER_NOT_FOUND));
  w.enc = avcodec_alloc_context3(codec);
  if (!w.enc) return Fail(media_call_error("MFCreateMediaType(aac)", AVERROR(ENOMEM)));
  w.rate = rate;
  // Planar float, one plane per channel, is what libavcodec's own AAC encoder takes; the converter
  // and the queue are set up for the same format.
  w.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  w.enc->sample_rate = rate;
  av_channel_layout_default(&w.enc->ch_layout, 2);
  w.enc->bit_rate = kAacBitRate;
  w.enc->time_base = AVRational{1, rate};
  // Such a container keeps the codec's setup data in its header instead of in the packets. The
  // flag has to be set before avcodec_open2, which prepares that data for the copy into the stream
  // below.
  if (w.fmt->oformat->flags & AVFMT_GLOBALHEADER) w.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The caller's hook can turn a rate down as if the encoder had refused it. Refusing 16,000 makes
  // compose try 48,000.
  if (options.refuse_audio_rate && options.refuse_audio_rate(rate))
    return Fail(media_call_error("AddStream(audio)", AVERROR(EINVAL)));
  if (int e = avcodec_open2(w.enc, codec, nullptr); e < 0) return Fail(media_call_error("AddStream(audio)", e));
  w.audio = avformat_new_stream(w.fmt, nullptr);
  if (!w.audio) return Fail(media_call_error("AddStream(audio)", AVERROR(ENOMEM)));
  w.audio->time_base = w.enc->time_base;
  if (int e = avcodec_parameters_from_context(w.audio->codecpar, w.enc); e < 0)
    return Fail(media_call_error("AddStream(audio)", e));
  // The recording's own format in, the encoder's out.
  AVChannelLayout in_layout{}, out_layout{};
  av_channel_layout_copy(&in_layout, &dec->ch_layout);
  av_channel_layout_copy(&out_layout, &w.enc->ch_layout);
  // The result is kept so that both layout copies are released before the error check can return.
  const int made = swr_alloc_set_opts2(&w.swr, &out_layout, w.enc->sample_fmt, rate, &in_layout, dec->sample_fmt,
                                       dec->sample_rate, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (int e = made; e < 0) return Fail(media_call_error("SetInputMediaType(audio)", e));
  if (int e = swr_init(w.swr); e < 0) return Fail(media_call_error("SetInputMediaType(audio)", e));
  // Only a starting size: av_audio_fifo_write enlarges the queue when a converted block does not
  // fit.
  w.fifo = av_audio_fifo_alloc(w.enc->sample_fmt, 2, std::max(w.enc->frame_size, 1024));
  if (!w.fifo) return Fail(media_call_error("SetInputMediaType(audio)", AVERROR(ENOMEM)));
  return {};
}

std::expected<std::unique_ptr<ReviewWriter>, ScreenError> open_review_writer(const fs::path& temp,
                                                                             const AVStream* video_in,
                                                                             const AVCodecContext* dec, int rate,
                                                                             const ReviewOptions& options) {
  // Owns everything made from here on, so a failed attempt has released its file and contexts
  // before compose opens the same path again at the other rate.
  auto w = std::make_unique<ReviewWriter>();
  if (int e = w->file.open(temp, options.write_fault); e != 0) return Fail(file_error(temp, e));
  w->io = detail::make_output_io(w->file);
  if (!w->io) return Fail(media_call_error("MFCreateAttributes(review)", AVERROR(ENOMEM)));
  // The container follows the temporary file's extension.
  if (int e = avformat_alloc_output_context2(&w->fmt, nullptr, nullptr, temp.c_str()); e < 0 || !w->fmt)
    return Fail(media_call_error("MFCreateSinkWriterFromURL(review)", e < 0 ? e : AVERROR(ENOMEM)));
  w->fmt->pb = w->io;
  // Tells libavformat that pb is ours and must not be closed by it.
  w->fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
  w->video = avformat_new_stream(w->fmt, nullptr);
  if (!w->video) return Fail(media_call_error("AddStream(video)", AVERROR(ENOMEM)));
  // Includes the decoder setup data of the first part. It is stored once for the whole stream, so
  // the parts need matching codec settings.
  if (int e = avcodec_parameters_copy(w->video->codecpar, video_in->codecpar); e < 0)
    return Fail(media_call_error("SetInputMediaType(video)", e));
  // The source container's tag may not suit this one; 0 lets the muxer choose its own.
  w->video->codecpar->codec_tag = 0;
  // Only a request: the muxer may choose another time base when the header is written, so compose
  // rescales to the stream's value then in force.
  w->video->time_base = video_in->time_base;
  w->video->avg_frame_rate = video_in->avg_frame_rate;
  if (auto r = add_aac_stream(*w, dec, rate, options); !r) return Fail(r.error());
  return w;
}

// Moves what the converter gives for `in` (null: what it still holds) into the sample queue.
std::expected<void, ScreenError> convert(ReviewWriter& w, const AVFrame* in) {
  // An upper bound that includes samples still inside the converter. For 480 samples at 48,000 Hz
  // going to 16,000 Hz it is at least 160; the true count comes from swr_convert.
  const int want = swr_get_out_samples(w.swr, in ? in->nb_samples : 0);
  if (want <= 0) return {};
  std::uint8_t* planes[2] = {nullptr, nullptr};
  // Both planes lie in one allocation, so freeing planes[0] below releases them together.
  if (int e = av_samples_alloc(planes, nullptr, 2, want, w.enc->sample_fmt, 0); e < 0)
    return Fail(media_call_error("WriteSample(audio)", e));
  const int got = swr_convert(w.swr, planes, want, in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                              in ? in->nb_samples : 0);
  // Carries the error of either the conversion or the queue write past the single free. A
  // conversion that gives 0 samples is a success with nothing to queue.
  int e = got;
  if (got > 0) e = av_audio_fifo_write(w.fifo, reinterpret_cast<void**>(planes), got);
  av_freep(&planes[0]);
  if (e < 0) return Fail(media_call_error("WriteSample(audio)", e));
  return {};
}

// Decoded frames of the recording into the queue, until the decoder wants more input.
std::expected<void, ScreenError> drain_decoder(ReviewWriter& w, AudioSource& a, AVFrame* frame) {
  for (;;) {
    const int r = avcodec_receive_frame(a.dec, frame);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
    if (r < 0) return Fail(media_call_error("ReadSample", r));
    auto c = convert(w, frame);
    // Released before the error check, so the caller gets its shared frame back blank either way.
    av_frame_unref(frame);
    if (!c) return c;
  }
}

// The next AAC packet of the recording, in the encoder's time base; false at its end.
std::expected<bool, ScreenError> next_audio_packet(ReviewWriter& w, AudioSource& a, AVPacket* out) {
  PacketBox in;
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  if (!in.p || !frame) return Fail(media_call_error("ReadSample", AVERROR(ENOMEM)));
  // A frame size of 0 means the encoder takes any length; 1024 is then used.
  const int frame_size = w.enc->frame_size > 0 ? w.enc->frame_size : 1024;
  // Works from the back: take a finished packet, else feed the encoder from the queue, else read
  // more of the recording. Whatever must survive between calls lives in w, so the packet and frame
  // here can be made anew for a call.
  for (;;) {
    const int r = avcodec_receive_packet(w.enc, out);
    if (r == 0) return true;
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) return Fail(media_call_error("WriteSample(audio)", r));
    const int queued = av_audio_fifo_size(w.fifo);
    // Full frames only while input may still come, then the rest as one short frame. With 2,500
    // samples queued at the end, the encoder gets 1,024, 1,024 and 452.
    if (queued >= frame_size || (w.input_done && queued > 0)) {
      const int n = std::min(queued, frame_size);
      frame->format = w.enc->sample_fmt;
      frame->sample_rate = w.rate;
      frame->nb_samples = n;
      av_channel_layout_copy(&frame->ch_layout, &w.enc->ch_layout);
      if (int e = av_frame_get_buffer(frame.get(), 0); e < 0) return Fail(media_call_error("WriteSample(audio)", e));
      av_audio_fifo_read(w.fifo, reinterpret_cast<void**>(frame->data), n);
      frame->pts = w.next_audio_pts;
      // Frames of 1,024 samples get the times 0, 1,024, 2,048 and so on, without gaps whatever the
      // recording's own times say.
      w.next_audio_pts += n;
      const int e = avcodec_send_frame(w.enc, frame.get());
      // The encoder holds its own reference to the data. This also clears format, layout and
      // length, which is why they are set again for the next frame.
      av_frame_unref(frame.get());
      if (e < 0) return Fail(media_call_error("WriteSample(audio)", e));
      continue;
    }
    if (w.input_done) {
      if (w.encoder_done) return false;
      // The queue is empty and no input is left, so a null frame makes the encoder give up what it
      // still holds. The loop then returns those packets one per call until AVERROR_EOF.
      w.encoder_done = true;
      if (int e = avcodec_send_frame(w.enc, nullptr); e < 0) return Fail(media_call_error("WriteSample(audio)", e));
      continue;
    }
    const int rr = av_read_frame(a.reader->ctx, in.p);
    if (rr == AVERROR_EOF) {
      // Enters draining; a decoder that refuses it has nothing left, which the drain below reports.
      (void)avcodec_send_packet(a.dec, nullptr);
      // The order matters: the decoder's last frames go through the converter, then the converter
      // gives up its tail, and only then may the queue be treated as complete.
      if (auto d = drain_decoder(w, a, frame.get()); !d) return Fail(d.error());
      if (auto c = convert(w, nullptr); !c) return Fail(c.error());
      w.input_done = true;
      continue;
    }
    if (rr < 0) return Fail(media_call_error("ReadSample", rr));
    if (in.p->stream_index == a.reader->stream) {
      // The decoder was drained after the previous packet, so it has room and a full decoder need
      // not be handled here.
      const int e = avcodec_send_packet(a.dec, in.p);
      av_packet_unref(in.p);
      if (e < 0) return Fail(media_call_error("ReadSample", e));
      if (auto d = drain_decoder(w, a, frame.get()); !d) return Fail(d.error());
    } else {
      av_packet_unref(in.p);
    }
  }
}

std::expected<ReviewSummary, ScreenError> compose(const std::vector<fs::path>& parts, AudioSource& audio,
                                                  const fs::path& temp, const ReviewOptions& options) {
  ReviewSummary summary;
  summary.parts = static_cast<std::uint32_t>(parts.size());
  PartChain chain;
  chain.parts = parts;
  auto first = open_source_reader(parts.front(), AVMEDIA_TYPE_VIDEO, "GetNativeMediaType(video)");
  if (!first) return Fail(first.error());
  chain.reader = std::move(*first);
  // Taken while the first part is open; later parts with other time bases are rescaled to it.
  chain.time_base = chain.reader->st()->time_base;
  if (auto d = open_decoder(audio); !d) return Fail(d.error());

  auto writer = open_review_writer(temp, chain.reader->st(), audio.dec, kNativeRate, options);
  // Recorded before the second attempt, so it stays false when only the fallback rate worked.
  summary.audio_native_rate = writer.has_value();
  // Any failure of the first attempt leads here, not only a refused rate, and the error finally
  // reported is that of this second attempt.
  if (!writer) writer = open_review_writer(temp, chain.reader->st(), audio.dec, kFallbackRate, options);
  if (!writer) return Fail(writer.error());
  auto& w = **writer;
  // The file's own error is checked as well, since a failed write need not show in the muxer's
  // return value.
  if (int e = avformat_write_header(w.fmt, nullptr); e < 0 || w.file.error)
    return Fail(w.fail("BeginWriting(review)", e));

  PacketBox v, a;
  if (!v.p || !a.p) return Fail(media_call_error("ReadSample", AVERROR(ENOMEM)));
  // One packet of either kind is fetched before the loop, as the choice of what to write next
  // compares the two.
  auto have_v = chain.next(v.p);
  if (!have_v) return Fail(have_v.error());
  auto have_a = next_audio_packet(w, audio, a.p);
  if (!have_a) return Fail(have_a.error());
  const AVRational audio_tb = w.enc->time_base;
  // The packet is released whether or not the write worked, so it is blank when the next one is
  // fetched into it. av_write_frame does not reorder between streams, so the order of these calls
  // is the order in the file.
  auto write = [&](AVPacket* p, AVRational from, AVStream* to,
                   std::string_view label) -> std::expected<void, ScreenError> {
    p->stream_index = to->index;
    av_packet_rescale_ts(p, from, to->time_base);
    const int e = av_write_frame(w.fmt, p);
    av_packet_unref(p);
    if (e < 0 || w.file.error) return Fail(w.fail(label, e));
    return {};
  };
  for (;;) {
    // Video goes first only when it is strictly earlier. Video at 1,000 ms goes before audio at
    // sample 16,384 of 16,000 Hz, which is 1,024 ms; against sample 16,000, exactly 1,000 ms, the
    // audio goes first.
    if (*have_v && (!*have_a || av_compare_ts(a.p->pts, audio_tb, v.p->pts, chain.time_base) > 0)) {
      if (auto r = write(v.p, chain.time_base, w.video, "WriteSample(video)"); !r) return Fail(r.error());
      ++summary.video_samples;
      have_v = chain.next(v.p);
      if (!have_v) return Fail(have_v.error());
    } else if (*have_a) {
      // Once the video has ended the remaining audio is written without comparison, and a failure
      // there carries its own label.
      if (auto r = write(a.p, audio_tb, w.audio, *have_v ? "WriteSample(audio)" : "WriteSample(audio tail)"); !r)
        return Fail(r.error());
      ++summary.audio_samples;
      have_a = next_audio_packet(w, audio, a.p);
      if (!have_a) return Fail(have_a.error());
    } else {
      break;
    }
  }
  if (int e = av_write_trailer(w.fmt); e < 0 || w.file.error) return Fail(w.fail("Finalize(review)", e));
  // The last bytes may still sit in the output buffer, so a full disk can first show here. The
  // flush returns nothing, hence the check of the file's error.
  avio_flush(w.io);
  if (w.file.error) return Fail(file_error(temp, w.file.error));
  // Closed before returning, so write_review_file renames a finished file and a failure to close
  // still counts.
  if (int e = w.file.close(); e != 0) return Fail(file_error(temp, e));
  return summary;
}

}  // namespace

// Keeps the temporary file beside its target, so the rename stays within one file system.
// "talk.mp4" gives "talk.tmp.mp4", and an empty path gives "review.tmp.mp4".
fs::path review_temp_path(const fs::path& review_file) {
  std::string stem = review_file.stem().string();
  if (stem.empty() || stem == "." || stem == "..") stem = "review";
  return review_file.parent_path() / (stem + ".tmp.mp4");
}

// An empty optional means there was nothing to compose, which is no error; a ScreenError means
// that composing began and failed. The target is touched only by the final rename.
std::expected<std::optional<ReviewSummary>, ScreenError> write_review_file(const fs::path& screen_dir,
                                                                           const fs::path& recording_wav,
                                                                           const fs::path& review_file,
                                                                           const ReviewOptions& options) {
  detail::quiet_media_libraries();
  // The part files, in the order they were recorded.
  auto parts = list_part_files(screen_dir);
  if (parts.empty()) {
    log::debug("no video segments; no review file", {{"dir", screen_dir.string()}});
    return std::nullopt;
  }
  // Directory order is arbitrary. The zero-padded numbers make name order the recording order:
  // part-00002 comes before part-00010.
  std::sort(parts.begin(), parts.end());
  // The recording.
  AudioSource audio;
  {
    // Any failure to open the recording, or to find audio in it, counts as having no recording and
    // ends quietly without a review.
    auto r = open_source_reader(recording_wav, AVMEDIA_TYPE_AUDIO, "GetNativeMediaType(audio)");
    if (!r) {
      log::debug("no composed audio; the meeting did not close cleanly, so no review file",
                 {{"wav", recording_wav.string()}});
      return std::nullopt;
    }
    audio.reader = std::move(*r);
  }
  // 4-11.
  const auto started = std::chrono::steady_clock::now();
  const auto temp = review_temp_path(review_file);
  auto composed = compose(parts, audio, temp, options);
  // The rename replaces an existing review in one step, so a reader sees the old file or the
  // complete new one.
  if (composed && std::rename(temp.c_str(), review_file.c_str()) != 0) composed = Fail(file_error(review_file, errno));
  if (!composed) {
    // With an error code the removal does not throw, and its own failure does not hide the one
    // being returned. The file may not exist if composing failed early.
    std::error_code ec;
    fs::remove(temp, ec);
    return Fail(composed.error());
  }
  // 12.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  log::info("review file composed", {{"output", review_file.string()},
                                     {"parts", composed->parts},
                                     {"video_samples", composed->video_samples},
                                     {"audio_samples", composed->audio_samples},
                                     {"audio_native_rate", composed->audio_native_rate},
                                     {"elapsed_ms", static_cast<std::uint64_t>(elapsed)}});
  return *composed;
}

}  // namespace kivo::screen
