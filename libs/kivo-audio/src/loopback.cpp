/*
 * Captures what an output device plays, as blocks of 16 kHz mono, on a thread of its own. The
 * starter spawns the thread and waits for one report; the thread opens an endpoint and runs passes
 * over it until an outcome says to stop, move, pin, follow or wait for a lost output. A pass reads
 * packets, mixes them to mono, resamples them into a pending buffer and sends whole blocks, with
 * silence filled in where nothing arrived. That buffer outlives each opened stream, so block times
 * run on across switches. Levels, warnings and failures go out on a separate event queue.
 */
#include "kivo/audio/loopback.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/core/thread.hpp"

#include "capture_internal.hpp"
#include "loopback_internal.hpp"

namespace kivo::audio {

namespace {

std::shared_ptr<DeviceLayer> layer_of(const AudioContext& ctx) {
  return ctx.devices ? ctx.devices : default_device_layer();
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view state_text(const DeviceResult<bool>& active) {
  if (!active) return "unreadable";
  return *active ? "active" : "not active";
}

// RMS, as a fraction of full scale, under which a stretch is reported as below the noise floor; 20
// * log10(0.003162) is about -50 dB.
constexpr float kLoopbackNoiseFloor = 0.003162f;

}  // namespace

std::string_view loopback_role_text(LoopbackRole r) {
  switch (r) {
    case LoopbackRole::communications:
      return "communications";
    case LoopbackRole::console:
      return "console";
    case LoopbackRole::multimedia:
      return "multimedia";
  }
  return "communications";
}

// Matches whole words after trimming and ASCII lower-casing, so " Call " gives communications.
// Unknown text gives an empty result, not a default role.
std::optional<LoopbackRole> parse_loopback_role(std::string_view text) {
  const std::string t = ascii_lower(trim_unicode_space(text));
  if (t == "call" || t == "comms" || t == "communication" || t == "communications") return LoopbackRole::communications;
  if (t == "console" || t == "default") return LoopbackRole::console;
  if (t == "media" || t == "multimedia") return LoopbackRole::multimedia;
  return std::nullopt;
}

DeviceRole device_role(LoopbackRole r) {
  switch (r) {
    case LoopbackRole::communications:
      return DeviceRole::communications;
    case LoopbackRole::console:
      return DeviceRole::console;
    case LoopbackRole::multimedia:
      return DeviceRole::multimedia;
  }
  return DeviceRole::console;
}

std::string loopback_failure_text(const DeviceError& e) {
  // Backend failures carry the system's own text ("Windows returned an error: ... (0x88890004)").
  return e.kind == DeviceError::Kind::backend ? e.description : e.message();
}

// The two default lookups may fail without failing the list: then no entry is marked as that
// default. Only a failure to list the endpoints is returned as an error.
AudioResult<std::vector<OutputDeviceInfo>> enumerate_output_devices(const AudioContext& ctx) {
  auto layer = layer_of(ctx);
  std::optional<std::string> console_id, comms_id;
  if (auto d = layer->default_endpoint(DataFlow::render, DeviceRole::console)) console_id = (*d)->id();
  if (auto d = layer->default_endpoint(DataFlow::render, DeviceRole::communications)) comms_id = (*d)->id();
  auto eps = layer->endpoints(DataFlow::render);
  if (!eps) return std::unexpected(AudioError::open_failed(loopback_failure_text(eps.error())));
  std::vector<OutputDeviceInfo> out;
  for (auto& e : *eps) {
    auto id = e->id();
    // An output without a readable id could not be chosen by id later, so it is left out.
    if (!id) continue;
    out.push_back(
        {*id, e->name().value_or("unnamed output"), console_id && *console_id == *id, comms_id && *comms_id == *id});
  }
  return out;
}

// Polls at half the time the buffer holds, so that it is read before it fills, kept within 2 to 10
// ms. At 48000 Hz, 480 frames hold 10 ms and give 5; 48000 frames give 500, cut to 10; 96 frames
// give 1, raised to 2. A zero size or rate gives 5 and avoids the division.
std::chrono::milliseconds loopback_poll_interval(std::uint32_t buffer_frames, std::uint32_t rate) {
  if (buffer_frames == 0 || rate == 0) return std::chrono::milliseconds(5);
  const std::uint64_t buffer_ms = static_cast<std::uint64_t>(buffer_frames) * 1000 / rate;
  const std::uint64_t half = buffer_ms / 2;
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(half, 2, 10));
}

// Picks the endpoint, settles the sample format, starts the stream and makes the resampler. A
// target that is missing or inactive is not an error: the default output of the role is used
// instead, and the info records whether the target was taken.
AudioResult<OpenedLoopback> open_loopback_stream(const std::shared_ptr<DeviceLayer>& layer,
                                                 const std::optional<std::string>& target, LoopbackRole role) {
  OpenedLoopback s;
  s.layer = layer;
  // Asked at once: a sound server that came back a moment ago has its outputs listed below.
  if (auto why = layer->unavailable()) {
    log::warn("no sound server to capture system audio from", {{"error", *why}});
    return std::unexpected(AudioError::no_output());
  }
  bool pinned = false;
  LoopbackRole used_role = role;
  if (target) {
    auto dev = layer->endpoint_by_id(*target);
    if (!dev) {
      log::warn("the chosen output is not connected; falling back to the system default",
                {{"requested", *target}, {"error", loopback_failure_text(dev.error())}});
    } else if (auto active = (*dev)->is_active(); !active || !*active) {
      log::warn("the chosen output is not active; falling back to the system default",
                {{"requested", *target}, {"state", state_text(active)}});
    } else {
      s.endpoint = *dev;
      pinned = true;
    }
  }
  if (!s.endpoint) {
    std::vector<LoopbackRole> roles{role};
    // Console is the fallback for the other roles; when it is the role asked for, it is tried just
    // once.
    if (role != LoopbackRole::console) roles.push_back(LoopbackRole::console);
    for (auto r : roles) {
      auto d = layer->default_endpoint(DataFlow::render, device_role(r));
      if (!d) {
        log::warn("no default render endpoint for this role; trying the next one",
                  {{"role", loopback_role_text(r)}, {"error", loopback_failure_text(d.error())}});
        continue;
      }
      s.endpoint = *d;
      used_role = r;
      break;
    }
    if (!s.endpoint) return std::unexpected(AudioError::no_output());
  }
  const auto captured_id = s.endpoint->id();
  s.info = {captured_id.value_or(""), s.endpoint->name().value_or("unnamed"), used_role, pinned};
  log::info(
      "capturing system audio from this render endpoint",
      {{"role", loopback_role_text(used_role)}, {"chosen", pinned ? "device" : "role"}, {"endpoint", s.info.name}});
  if (!pinned) {
    // A communications capture is compared with the console default, and a capture for either
    // other role with the communications default.
    const LoopbackRole other =
        used_role == LoopbackRole::communications ? LoopbackRole::console : LoopbackRole::communications;
    if (auto o = layer->default_endpoint(DataFlow::render, device_role(other))) {
      const auto oid = (*o)->id();
      // If the captured endpoint's id could not be read, the two count as different and the
      // warning is given.
      if (!captured_id || oid != captured_id) {
        log::warn(
            "this machine has a different default output for each endpoint role; anything played to the "
            "endpoint we are not capturing will not be recorded at all. Change the meeting system-audio "
            "role in settings to choose.",
            {{"capturing_role", loopback_role_text(used_role)},
             {"capturing", s.info.name},
             {"ignoring_role", loopback_role_text(other)},
             {"ignoring", (*o)->name().value_or("unnamed")}});
      }
    }
  }
  auto mix = s.endpoint->mix_format();
  if (!mix) return std::unexpected(AudioError::open_failed(loopback_failure_text(mix.error())));
  // Keeps the channels, rate and mask of the mix format and asks for 32-bit float samples whatever
  // sample type the mix has.
  WaveFormat want{WaveFormat::Type::ieee_float, 32, mix->channels, mix->rate, mix->channel_mask, {}};
  auto check = s.endpoint->check_format(want);
  if (!check) {
    return std::unexpected(AudioError::no_usable_format("the render endpoint rejected 32-bit float capture: " +
                                                        loopback_failure_text(check.error())));
  }
  // If the check answered with another format, that one replaces want, so the type, channels and
  // rate below must be read from use and not from want or mix.
  const WaveFormat use = check->value_or(want);
  if (use.type == WaveFormat::Type::ieee_float && use.bits == 32) {
    s.type = LoopbackSampleType::f32;
  } else if (use.type == WaveFormat::Type::pcm && use.bits == 16) {
    s.type = LoopbackSampleType::i16;
  } else if (use.type == WaveFormat::Type::pcm && use.bits == 32) {
    s.type = LoopbackSampleType::i32;
  } else if (use.type == WaveFormat::Type::other) {
    return std::unexpected(
        AudioError::no_usable_format("unreadable system audio sample type: unknown sub-format " + use.subformat));
  } else {
    return std::unexpected(AudioError::no_usable_format(
        fmt::format("system audio format {} at {} bits is not supported",
                    use.type == WaveFormat::Type::ieee_float ? "Float" : "Int", use.bits)));
  }
  // A pass divides by the channel count when it mixes to mono, so zero is refused here.
  if (use.channels == 0)
    return std::unexpected(AudioError::no_usable_format("the render endpoint reports zero channels"));
  s.channels = use.channels;
  s.rate = use.rate;
  auto periods = s.endpoint->device_periods();
  if (!periods) return std::unexpected(AudioError::open_failed(loopback_failure_text(periods.error())));
  log::debug("render endpoint periods",
             {{"default_period_hns", periods->default_hns}, {"min_period_hns", periods->min_hns}});
  auto stream = s.endpoint->open_loopback(use, periods->default_hns);
  if (!stream) return std::unexpected(AudioError::open_failed(loopback_failure_text(stream.error())));
  s.stream = std::move(*stream);
  s.buffer_frames = s.stream->buffer_frames();
  if (auto st = s.stream->start(); !st)
    return std::unexpected(AudioError::open_failed(loopback_failure_text(st.error())));
  // Made for the rate in use, which may differ from the mix rate. The stream is already running by
  // now, so a failure has to stop it.
  auto rs = Resampler16k::create(s.rate);
  if (!rs) {
    // the resampler's error is the one answered; a stream that will not stop is dropped next.
    (void)s.stream->stop();
    return std::unexpected(rs.error());
  }
  s.resampler.emplace(std::move(*rs));
  s.poll = loopback_poll_interval(s.buffer_frames, s.rate);
  log::debug("system audio loopback polling", {{"buffer_frames", s.buffer_frames},
                                               {"poll_ms", static_cast<std::int64_t>(s.poll.count())},
                                               {"rate", s.rate},
                                               {"channels", s.channels}});
  return s;
}

// Appends samples and records, as run lengths, which of them are filler. Pushing 160 real, 160
// more real and then 80 filler samples adds the runs 320 real and 80 filler, so the run lengths
// add up to the samples pushed. An empty push adds no run. Samples are clamped to -1..1, since
// resampling can overshoot full scale.
void push_loopback_samples(PendingBuffer& p, std::span<const float> samples, bool synthetic) {
  if (samples.empty()) return;
  for (float x : samples) p.samples.push_back(std::clamp(x, -1.0f, 1.0f));
  if (!p.runs.empty() && p.runs.back().second == synthetic) {
    p.runs.back().first += samples.size();
  } else {
    p.runs.emplace_back(samples.size(), synthetic);
  }
}

// Gives the id and name of the output a call uses, but only if it is not the captured one and is
// active now; a failed lookup counts as no answer.
std::optional<std::pair<std::string, std::string>> resolve_call_output(DeviceLayer& layer,
                                                                       const std::string& captured_id,
                                                                       const std::string& id) {
  if (id == captured_id) return std::nullopt;
  auto dev = layer.endpoint_by_id(id);
  if (!dev) return std::nullopt;
  auto active = (*dev)->is_active();
  if (!active || !*active) return std::nullopt;
  return std::pair{id, (*dev)->name().value_or("another output device")};
}

// The time of construction is the zero point of the run: filler is measured from start_, and the
// first check for a quiet endpoint is due 5 s after it. The three buffers are reserved here and
// reused by each pass.
LoopbackRun::LoopbackRun(OpenedLoopback& stream, PendingBuffer& pending, const chan::Sender<LoopbackChunk>& chunks,
                         const chan::Sender<LoopbackEvent>& events,
                         const chan::Receiver<std::optional<std::string>>& control, StopFlag stop,
                         std::optional<CallOutputQuery> call_output, bool may_follow, const Clock& clock)
    : s_(stream),
      pending_(pending),
      chunks_(chunks),
      events_(events),
      control_(control),
      stop_(std::move(stop)),
      call_output_(std::move(call_output)),
      may_follow_(may_follow),
      clock_(clock) {
  bytes_.reserve(4096 * 4 * static_cast<std::size_t>(std::max<std::uint16_t>(s_.channels, 1)));
  mono_.reserve(4096);
  out_.reserve(4096);
  start_ = last_arrival_ = clock_.now();
  next_check_ = start_ + std::chrono::seconds(5);
}

// Repeats passes, sleeping one poll interval between them, until a pass gives an outcome.
LoopbackOutcome LoopbackRun::run() {
  for (;;) {
    if (auto o = pass()) return *o;
    clock_.sleep_for(s_.poll);
  }
}

// One round of the capture; an empty result means the loop goes on. Stop and control messages are
// looked at before any reading. Packets read before a failure are still mixed and pushed, because
// the failure is only dealt with after them, and a pass whose failure is to be retried still adds
// filler and sends blocks.
std::optional<LoopbackOutcome> LoopbackRun::pass() {
  using K = LoopbackOutcome::Kind;
  if (stop_.is_cancelled()) return LoopbackOutcome{K::stop, {}, {}};
  if (auto msg = control_.try_recv()) {
    // A message with an id pins the capture to that output; one without an id asks to follow the
    // call again.
    if (*msg) return LoopbackOutcome{K::pinned, **msg, {}};
    return LoopbackOutcome{K::follow_again, {}, {}};
  }

  // Read packets: at most about one second of frames per pass.
  bytes_.clear();
  std::uint64_t frames = 0;
  std::uint32_t discontinuities = 0;
  CaptureTime captured;  // of the pass's first frame
  std::optional<std::string> failure;
  const std::size_t bytes_per_frame =
      static_cast<std::size_t>(s_.channels) * (s_.type == LoopbackSampleType::i16 ? 2 : 4);
  // The limit is tested before each packet, so a pass can exceed it by part of a packet. It keeps
  // a backlog from holding up the stop flag and the control messages.
  while (frames < s_.rate) {
    auto next = s_.stream->next_packet_frames();
    if (!next) {
      failure = loopback_failure_text(next.error());
      break;
    }
    if (*next == 0) break;
    const std::size_t at = bytes_.size();
    std::uint32_t got = 0;
    auto flags = s_.stream->read_packet(bytes_, got);
    if (!flags) {
      // Drops whatever the failed read may have appended, so bytes_ holds complete packets only.
      bytes_.resize(at);
      failure = loopback_failure_text(flags.error());
      break;
    }
    // Fixes the packet's length at got whole frames, so the frame offsets used below hold across
    // packet borders.
    bytes_.resize(at + static_cast<std::size_t>(got) * bytes_per_frame);
    // The data of a packet flagged silent is not used; zero bytes mean 0 in all three sample
    // types.
    if (flags->silent) std::memset(bytes_.data() + at, 0, bytes_.size() - at);
    if (flags->discontinuity) ++discontinuities;
    if (frames == 0) captured = flags->captured;
    frames += got;
  }
  if (discontinuities > 0) {
    log::debug("system audio reported a discontinuity; samples were lost inside the audio engine",
               {{"packets", discontinuities}});
  }
  const auto now = clock_.now();
  if (frames > 0) {
    mono_.clear();
    const std::size_t width = s_.type == LoopbackSampleType::i16 ? 2 : 4;
    for (std::uint64_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::uint16_t c = 0; c < s_.channels; ++c) {
        // Samples are interleaved: with 16-bit stereo, channel 1 of frame 3 starts at byte (3 * 2
        // + 1) * 2 = 14.
        const std::byte* p = bytes_.data() + (f * s_.channels + c) * width;
        float v;
        if (s_.type == LoopbackSampleType::f32) {
          std::memcpy(&v, p, 4);
        } else if (s_.type == LoopbackSampleType::i16) {
          std::int16_t i;
          std::memcpy(&i, p, 2);
          v = static_cast<float>(i) * 0x1p-15f;
        } else {
          std::int32_t i;
          std::memcpy(&i, p, 4);
          v = static_cast<float>(i) * 0x1p-31f;
        }
        sum += v;
      }
      mono_.push_back(sum / static_cast<float>(s_.channels));
    }
    last_arrival_ = now;
    // The order matters. Levels are measured on everything read, before follow_capture_time may
    // cut the front of mono_. That call in turn must come before the push, so that filler for a
    // gap lands ahead of the samples that follow the gap.
    level_and_silence(mono_, now);
    follow_capture_time(captured);
    resample_and_push(mono_, false);
    data_seen_ = true;
    // Counts input frames after any cut, so produced_ is the run's position on the input time
    // line, filler included.
    produced_ += mono_.size();
  }

  if (failure) {
    // Kept from the first failing pass until a pass without a failure, so failing_s measures an
    // unbroken stretch.
    if (!first_failure_) first_failure_ = now;
    const std::string lower = ascii_lower(*failure);
    bool lost = false;
    for (const char* key : {"88890004", "88890010", "88890001", "device_invalidated", "device invalidated",
                            "has been unplugged", "audio service is not running"}) {
      // The failure is known here only as text, so a lost output is recognised by codes and
      // phrases, compared in lower case.
      lost |= lower.find(key) != std::string::npos;
    }
    const auto failing_s = std::chrono::duration_cast<std::chrono::seconds>(now - *first_failure_).count();
    // When reopening is allowed, losing the output ends only this run, and the thread waits for an
    // output to come back.
    if (lost && reopen_) return LoopbackOutcome{K::lost, {}, "system audio capture failed: " + *failure};
    // Other failures are retried on the next pass. The seconds are whole, so more than 4 means at
    // least 5 s of failing.
    if (lost || failing_s > 4) {
      // a closed queue means the session has stopped listening; the stop below happens either way.
      (void)events_.try_send(LoopbackEvent{LoopbackEvent::Failed{"system audio capture failed: " + *failure}});
      return LoopbackOutcome{K::stop, {}, {}};
    }
    log::debug("system audio read failed; retrying", {{"error", *failure}});
  } else {
    first_failure_.reset();
  }

  // An output that plays nothing may deliver no packets. After 250 ms without any, zeros bring the
  // count up to the run's clock, at most one second of them per pass. At 48000 Hz, 0.5 s after the
  // start with 12000 frames produced, 24000 are expected and 12000 are added.
  if (frames == 0 && now - last_arrival_ >= std::chrono::milliseconds(250)) {
    const double secs = std::chrono::duration<double>(now - start_).count();
    const double want = secs * static_cast<double>(s_.rate);
    std::uint64_t expected = 0;
    if (want > 0) {
      // Converting a double of 2^64 or more to a 64-bit integer is undefined, hence the cap.
      expected =
          want >= 1.8446744073709552e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(want);
    }
    if (expected > produced_) {
      const std::uint64_t n = std::min<std::uint64_t>(expected - produced_, s_.rate);
      mono_.assign(n, 0.0f);
      resample_and_push(mono_, true);
      produced_ += n;
    }
  }

  if (!send_chunks()) return LoopbackOutcome{K::stop, {}, {}};
  return check_endpoint(now);
}

// Folds a pass into the held values and, at most about 30 times a second, sends them and starts a
// new hold, so a peak between two readings goes into the next one. The span must not be empty, as
// the RMS divides by its size; pass calls this only when frames were read.
void LoopbackRun::level_and_silence(std::span<const float> mono, Clock::time_point now) {
  float peak = 0;
  double sum = 0;
  bool all_zero = true;
  for (float x : mono) {
    peak = std::max(peak, std::fabs(x));
    sum += static_cast<double>(x) * x;
    all_zero &= x == 0.0f;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(mono.size())));
  // The reading sent is the RMS of the loudest pass in the hold, while held_rms below is taken
  // over all held frames together.
  hold_rms_ = std::max(hold_rms_, rms);
  hold_peak_ = std::max(hold_peak_, peak);
  hold_clipped_ |= peak >= 1.0f;
  // The silence check covers everything read since the last reading, not just this pass: one
  // packet of zeros in the middle of sound is not a silent output.
  hold_all_zero_ &= all_zero;
  hold_sum_ += sum;
  hold_frames_ += mono.size();
  if (!last_level_ || now - *last_level_ > std::chrono::nanoseconds(33'333'332)) {
    // Readings never take the channel's last slot: a failure must still find room when nobody has
    // read them.
    (void)events_.try_send_leaving(LoopbackEvent{LoopbackEvent::Level{hold_rms_, hold_peak_, hold_clipped_}}, 1);
    const double held_rms = std::sqrt(hold_sum_ / static_cast<double>(std::max<std::uint64_t>(hold_frames_, 1)));
    // Tested first, because a stretch of zeros is also under the noise floor.
    if (hold_all_zero_) {
      // levels are advisory: a queue with no spare slot drops one, the next replaces it.
      (void)events_.try_send_leaving(LoopbackEvent{LoopbackEvent::Silence{SilenceKind::all_zero}}, 1);
    } else if (held_rms < kLoopbackNoiseFloor) {
      // levels are advisory: a queue with no spare slot drops one, the next replaces it.
      (void)events_.try_send_leaving(LoopbackEvent{LoopbackEvent::Silence{SilenceKind::below_noise_floor}}, 1);
    }
    hold_rms_ = hold_peak_ = 0;
    hold_clipped_ = false;
    hold_all_zero_ = true;
    hold_sum_ = 0;
    hold_frames_ = 0;
    last_level_ = now;
  }
}

// Filler goes through the same resampler as real sound, so the output stays one continuous stream
// with one delay. Two counts are kept apart: pushed_ is in 16 kHz output samples, while produced_,
// which the callers advance, is in input frames.
void LoopbackRun::resample_and_push(std::span<const float> mono, bool synthetic) {
  out_.clear();
  auto r = s_.resampler->process(mono, out_);
  if (!r) {
    log::warn("resampling system audio failed", {{"error", r.error().message()}});
    return;
  }
  push_loopback_samples(pending_, out_, synthetic);
  pushed_ += out_.size();
}

// Holds the frame count against the packets' capture times. The first time seen fixes origin_, the
// time of the run's frame 0. After that, a count too far ahead cuts the front of mono_, and one
// too far behind gets filler pushed first. Without a capture time nothing is adjusted.
void LoopbackRun::follow_capture_time(const CaptureTime& captured) {
  if (!captured || s_.rate == 0) return;
  const auto frame_time = [&](std::uint64_t frames) {
    return std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(frames) / s_.rate));
  };
  if (!origin_) {
    // With 4800 frames already produced at 48000 Hz, frame 0 lies 100 ms before this packet.
    origin_ = *captured - frame_time(produced_);
    // Sample k of the 16 kHz stream is from k / 16000 s after the first frame, less the resampler's delay.
    if (!pending_.origin && pending_.emitted + pending_.samples.size() == pushed_) {
      // Reached only if every sample the buffer has ever taken was pushed by this run. After a
      // switch or a wait, earlier samples are counted in the buffer but not in pushed_, and an
      // origin taken from this run alone would not fit them.
      const auto delay =
          std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * s_.resampler->delay_input_samples() / s_.rate));
      pending_.origin = *origin_ - delay;
    }
    return;
  }
  // Where the capture time puts the packet, in frames of this run, against where the count is.
  const double due = std::chrono::duration<double>(*captured - *origin_).count() * s_.rate;
  const double ahead = static_cast<double>(produced_) - due;
  // A difference of 40 ms either way is left alone, so small jitter in the times neither cuts nor
  // pads; at 48000 Hz that is 1920 frames.
  const double slack = 0.04 * s_.rate;
  if (ahead > slack) {
    // Say filler has brought the count to 14400 while the packet is due at 9600: ahead is 4800, so
    // a pass of 480 frames is cut whole. The count then stands still while the due position moves
    // on by 480, and the cutting goes on until the lead is within the slack.
    const auto cut = std::min<std::size_t>(mono_.size(), static_cast<std::size_t>(ahead));
    log::debug("system audio came late after filler stood in for it; the overlap is left out",
               {{"frames", static_cast<std::uint64_t>(cut)}});
    mono_.erase(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(cut));
  } else if (ahead < -slack) {
    // At most one second is added at once; what remains of a longer gap is seen again at the next
    // packet.
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(-ahead), s_.rate);
    log::debug("system audio skipped time; filler stands in for it", {{"frames", n}});
    std::vector<float> zeros(static_cast<std::size_t>(n), 0.0f);
    resample_and_push(zeros, true);
    produced_ += n;
  }
}

// Cuts one block off the front with its time and its filler flag, or gives nothing while less than
// a block is pending. The flag is true only if the whole block is filler: one real sample makes it
// false.
std::optional<LoopbackChunk> take_loopback_chunk(PendingBuffer& p) {
  if (p.samples.size() < kBlockSamples) return std::nullopt;
  bool synthetic = true;
  std::uint64_t need = kBlockSamples;
  while (need > 0) {
    // Samples that no run accounts for count as real.
    if (p.runs.empty()) {
      synthetic = false;
      break;
    }
    auto& run = p.runs.front();
    const std::uint64_t take = std::min(need, run.first);
    synthetic &= run.second;
    need -= take;
    // A run that reaches past the block keeps its remainder for the next one.
    run.first -= take;
    if (run.first == 0) p.runs.pop_front();
  }
  auto block = std::make_shared<const std::vector<float>>(p.samples.begin(), p.samples.begin() + kBlockSamples);
  p.samples.erase(p.samples.begin(), p.samples.begin() + kBlockSamples);
  // At 16 kHz a millisecond is 16 samples, so 16000 samples emitted earlier give a start of 1000
  // ms. Both times are worked out before emitted moves past this block.
  const std::uint64_t start_ms = p.emitted / 16;
  CaptureTime at;
  if (p.origin) at = *p.origin + std::chrono::nanoseconds(1000000000ull * p.emitted / 16000);
  p.emitted += kBlockSamples;
  return LoopbackChunk{std::move(block), start_ms, synthetic, false, at};
}

// False means a block could not be delivered, and pass then ends the run with stop. Less than a
// full block stays pending.
bool LoopbackRun::send_chunks() {
  while (auto chunk = take_loopback_chunk(pending_)) {
    if (!chunks_.send(std::move(*chunk))) return false;
  }
  return true;
}

// Looks every 5 s, until data arrives, whether sound is going to another output instead. Any
// frames read settle the question for the rest of the run. Three checks in a row must find another
// output playing, so the warning comes about 15 s after the start at the earliest, and once per
// run.
std::optional<LoopbackOutcome> LoopbackRun::check_endpoint(Clock::time_point now) {
  if (check_done_ || now < next_check_) return std::nullopt;
  if (data_seen_) {
    check_done_ = true;
    return std::nullopt;
  }
  next_check_ = now + std::chrono::seconds(5);
  if (s_.endpoint->has_active_session()) {
    log::debug("the endpoint we capture has a running audio session but has delivered no packets",
               {{"endpoint", s_.info.name}});
    // The captured endpoint is in use itself, so the count of checks in a row starts over.
    streak_ = 0;
    return std::nullopt;
  }
  auto eps = s_.layer->endpoints(DataFlow::render);
  EndpointPtr playing;
  std::string playing_id;
  if (eps) {
    for (auto& e : *eps) {
      auto id = e->id();
      if (!id || *id == s_.info.id) continue;
      if (e->has_active_session()) {
        playing = e;
        playing_id = *id;
        break;
      }
    }
  }
  if (!playing) {
    streak_ = 0;
    return std::nullopt;
  }
  std::string name = playing->name().value_or("another output device");
  if (++streak_ < 3) return std::nullopt;
  // The scan above takes the first other output with a running session, which need not be the one
  // the call uses. If the call's output is known and resolves, it replaces that guess.
  if (call_output_ && *call_output_) {
    if (auto call_id = (*call_output_)()) {
      if (auto resolved = resolve_call_output(*s_.layer, s_.info.id, *call_id)) {
        playing_id = resolved->first;
        name = resolved->second;
      }
    }
  }
  log::warn(
      "system audio has produced nothing since the session started, while another output device is "
      "actively playing; if that is where the call audio is going, it is not being recorded",
      {{"capturing", s_.info.name}, {"rendering", name}});
  // a warning for the screen: a full or closed queue drops it, and it is logged above.
  (void)events_.try_send(LoopbackEvent{LoopbackEvent::OutputNotCaptured{s_.info.name, name}});
  check_done_ = true;
  // Without leave to follow, the run stays on this endpoint, and check_done_ keeps the warning
  // from repeating.
  if (may_follow_) return LoopbackOutcome{LoopbackOutcome::Kind::moved, playing_id, name};
  return std::nullopt;
}

namespace {

// What the thread tells the starter once its first stream is running.
struct StartOk {
  LoopbackEndpoint endpoint;
  std::uint32_t rate = 0;
  bool timed = false;
};
using StartReport = AudioResult<StartOk>;

// Everything the thread works with, moved into it at the start. The clock is held by a bare
// pointer, so it must outlive the thread.
struct ThreadState {
  LoopbackConfig config;
  std::optional<CallOutputQuery> call_output;
  StopFlag stop;
  chan::Sender<LoopbackChunk> chunks;
  chan::Sender<LoopbackEvent> events;
  chan::Sender<StartReport> report;
  chan::Receiver<std::optional<std::string>> control;
  std::shared_ptr<DeviceLayer> layer;
  const Clock* clock;
};

constexpr auto kReopenEvery = std::chrono::seconds(1);
constexpr auto kFillerEvery = std::chrono::milliseconds(100);

// While the output or the sound server is gone: silence marked as lost filler at the pace of time,
// the control's choices kept, and a new open every second. None when the capture is to end.
std::optional<OpenedLoopback> wait_for_output(ThreadState& st, PendingBuffer& pending,
                                              std::optional<std::string>& target, bool& follow) {
  const Clock& clock = *st.clock;
  const auto since = clock.now();
  auto next_try = since + kReopenEvery;
  std::uint64_t filled = 0;
  std::vector<float> zeros;
  for (;;) {
    if (st.stop.is_cancelled()) return std::nullopt;
    if (auto msg = st.control.try_recv()) {
      // A message with an id pins and one without follows, as in a run; the new target is used
      // from the next open attempt on.
      follow = !*msg;
      target = *msg;
    }
    const auto now = clock.now();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    // After 100 ms of waiting due is 1600 samples, and only the part beyond filled is pushed.
    // Counting from since, not per sleep, keeps uneven sleeps from adding up to drift.
    const std::uint64_t due = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)) * 16;
    if (due > filled) {
      zeros.assign(static_cast<std::size_t>(due - filled), 0.0f);
      push_loopback_samples(pending, zeros, true);
      filled = due;
    }
    while (auto chunk = take_loopback_chunk(pending)) {
      // A block that still holds real samples from before the break is not marked as lost.
      chunk->lost = chunk->synthetic;
      if (!st.chunks.send(std::move(*chunk))) return std::nullopt;
    }
    if (now >= next_try) {
      next_try = now + kReopenEvery;
      // A failed attempt is no reason to give up here: the filler goes on and the next attempt
      // follows a second later.
      if (auto opened = open_loopback_stream(st.layer, target, st.config.role)) return std::move(*opened);
    }
    clock.sleep_for(kFillerEvery);
  }
}

// Runs the capture from the first open to the end. The target, the follow choice and the pending
// buffer live outside the loop because the outcome of one stream decides them for the next. The
// result of the first open goes to the starter as the report; later failures and switches go out
// as events.
void run_loopback_thread(ThreadState st) {
  PendingBuffer pending;
  std::optional<std::string> target = st.config.device;
  bool follow = st.config.follow;
  const LoopbackRole role = st.config.role;
  std::uint32_t switches = 0;
  bool report_owed = true;
  std::optional<OpenedLoopback> reopened;
  bool restoring = false;
  for (;;) {
    // A stream already opened by wait_for_output is taken over instead of being opened a second
    // time.
    auto opened =
        reopened ? AudioResult<OpenedLoopback>(std::move(*reopened)) : open_loopback_stream(st.layer, target, role);
    // Emptied so that the next round does not pick up the moved-from stream again.
    reopened.reset();
    if (!opened) {
      if (report_owed) {
        // the starter stopped waiting for the report (its own time-out).
        (void)st.report.try_send(std::unexpected(opened.error()));
      } else {
        // a closed queue means the session has stopped listening; the thread ends next.
        (void)st.events.try_send(
            LoopbackEvent{LoopbackEvent::Failed{"system audio could not reopen: " + opened.error().message()}});
      }
      return;
    }
    if (report_owed) {
      // the starter stopped waiting for the report (its own time-out); the stop reaches the thread all the same.
      (void)st.report.try_send(StartOk{opened->info, opened->rate, opened->stream->timed()});
      report_owed = false;
      st.report = {};
    } else if (!restoring) {
      // advisory: a full or closed queue drops the notice of the switch.
      (void)st.events.try_send(LoopbackEvent{LoopbackEvent::Switched{opened->info.name}});
    }
    restoring = false;
    LoopbackOutcome outcome;
    {
      // Three moves are allowed; after them a run only warns, which keeps the capture from
      // wandering between outputs without end. A request to follow again sets the count back to
      // zero.
      LoopbackRun run(*opened, pending, st.chunks, st.events, st.control, st.stop, st.call_output,
                      follow && switches < 3, *st.clock);
      run.reopen_when_lost(st.config.reopen);
      outcome = run.run();
    }
    // the capture is over and the stream is dropped next; a stop that fails changes nothing.
    (void)opened->stream->stop();
    // Released now because opened lives to the end of this round, and wait_for_output may open a
    // new stream before then.
    opened->stream.reset();
    switch (outcome.kind) {
      case LoopbackOutcome::Kind::stop:
        return;
      case LoopbackOutcome::Kind::moved:
        ++switches;
        log::info("system audio moving to the playing output", {{"to", outcome.name}, {"switches", switches}});
        target = outcome.id;
        break;
      case LoopbackOutcome::Kind::pinned:
        log::info("system audio pinned to an output by the user", {{"to", outcome.id}});
        target = outcome.id;
        // Ends automatic moves until a control message asks to follow again.
        follow = false;
        break;
      case LoopbackOutcome::Kind::follow_again:
        switches = 0;
        log::info("system audio following the call again");
        target.reset();
        follow = true;
        break;
      case LoopbackOutcome::Kind::lost:
        log::warn("system audio stopped; recording filler until it can be opened again", {{"error", outcome.name}});
        // A full event queue loses only this notice; the filler and the log line above still mark the stretch.
        (void)st.events.try_send(LoopbackEvent{LoopbackEvent::Interrupted{outcome.name}});
        // Comes back only with a running stream or when the capture is to end; target and follow
        // may have been changed by control messages meanwhile.
        reopened = wait_for_output(st, pending, target, follow);
        if (!reopened) return;
        log::info("system audio is recording again", {{"endpoint", reopened->info.name}});
        // As above: the capture is back whether or not the notice finds room.
        (void)st.events.try_send(LoopbackEvent{LoopbackEvent::Restored{reopened->info.name}});
        // Keeps the next round from sending a Switched notice on top of Restored.
        restoring = true;
        break;
    }
  }
}

}  // namespace

// Starts the thread and waits up to 3 s for its report, so a capture is returned only once the
// first stream runs. The receiving ends for blocks and events and the sending end for control are
// handed over in the result.
AudioResult<SystemAudioCapture> start_system_audio_capture(const LoopbackConfig& config,
                                                           std::optional<CallOutputQuery> call_output,
                                                           const StopFlag& stop, const AudioContext& ctx) {
  auto [chunk_tx, chunk_rx] = chan::bounded<LoopbackChunk>(256);
  auto [event_tx, event_rx] = chan::bounded<LoopbackEvent>(64);
  auto [control_tx, control_rx] = chan::bounded<std::optional<std::string>>(4);
  // One slot is enough for the single report, and the thread can leave it there without waiting
  // for the starter.
  auto [report_tx, report_rx] = chan::bounded<StartReport>(1);
  const Clock& clock = ctx.clock ? *ctx.clock : system_clock();
  auto st = std::make_shared<ThreadState>(ThreadState{config, std::move(call_output), stop, std::move(chunk_tx),
                                                      std::move(event_tx), std::move(report_tx), std::move(control_rx),
                                                      layer_of(ctx), &clock});
  auto t = start_capture_thread("kivo-loopback", stop, [st]() mutable {
    // Moves the state out of the shared holder, so the thread has the queue ends to itself and
    // gives them up when it returns.
    ThreadState own = std::move(*st);
    st.reset();
    run_loopback_thread(std::move(own));
  });
  if (!t) return std::unexpected(AudioError::other("could not spawn the system audio thread: " + t.error().detail()));
  auto report = report_rx.recv_until(clock.now() + std::chrono::seconds(3), clock);
  if (!report) {
    if (report.error() == chan::RecvError::timeout) {
      // The thread may still be busy opening; the cancelled flag then ends it at its first pass.
      stop.cancel();
      return std::unexpected(AudioError::open_failed("system audio did not start within 3 s"));
    }
    // The report queue was closed without a report in it, so there is no error of the thread's own
    // to pass on.
    return std::unexpected(AudioError::open_failed("the system audio thread stopped while starting"));
  }
  if (!*report) return std::unexpected(report->error());
  log::info("system audio loopback started", {{"endpoint", (*report)->endpoint.name},
                                              {"role", loopback_role_text((*report)->endpoint.role)},
                                              {"source_rate", (*report)->rate}});
  return SystemAudioCapture{std::move(control_tx),          std::move(chunk_rx), std::move(event_rx),
                            std::move((*report)->endpoint), (*report)->rate,     (*report)->timed};
}

}  // namespace kivo::audio
