// One capture session: the microphone through the voice-activity gate into the recognizer, with the
// capture's notices and the recognizer's partials turned into session events for the loop.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "kivo/core/log.hpp"

#include "dictation/context.hpp"

namespace kivo::dictation {

namespace {

using Event = SessionEvent;

// Events the loop must not lose wait for room; the rest are dropped when the queue is full.
void send_waiting(const SessionRequest& r, Event::Value v) { (void)r.events.send({r.session, std::move(v)}); }
void send_now(const SessionRequest& r, Event::Value v) { (void)r.events.try_send({r.session, std::move(v)}); }
// A partial not yet settled does not wait for room either: the caller keeps one that found none.
bool try_send_partial(const SessionRequest& r, const std::string& text) {
  return r.events.try_send({r.session, Event::Partial{text, false}}).has_value();
}

}  // namespace

namespace {

// A session must end with TranscriptReady or Failed, or the loop would wait in finishing for ever:
// when the body ends any other way (an escaping exception), this reports a failed capture.
struct EndGuard {
  const SessionRequest& req;
  bool ended = false;
  ~EndGuard() {
    if (ended) return;
    req.stop.cancel();
    // a full or closed event queue means the session's reader has gone: nobody is left to tell.
    (void)req.events.try_send(
        {req.session,
         Event::Failed{std::string(problem::kFailedPrefix) + "The capture session stopped unexpectedly.", "failed"}});
  }
};

void capture_session_body(SessionRequest& req, EndGuard& guard);

// The failure the session reports for a capture that could not start.
Event::Failed start_failure(const audio::CaptureStartFailure& failure) {
  using K = audio::CaptureStartFailure::Kind;
  switch (failure.kind) {
    case K::no_device:
      return {problem::kNoDevice, "no-device"};
    case K::no_sound_server:
      return {problem::kNoSoundServer, "no-device"};
    case K::blocked:
      return {problem::kBlocked, "blocked"};
    default:
      return {std::string(problem::kFailedPrefix) + failure.message, "failed"};
  }
}

// One of the capture's notices, as the session's event (or a log line) for it.
void forward_capture_notice(const SessionRequest& req, const std::optional<std::string>& cid,
                            const audio::CaptureEvent& event) {
  std::visit(
      [&](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, audio::CaptureEvent::Level>) {
          send_now(req, Event::Level{m.rms, m.peak, m.clipped});
        } else if constexpr (std::is_same_v<T, audio::CaptureEvent::Silence>) {
          if (m.kind == audio::SilenceKind::below_noise_floor)
            send_waiting(req, Event::Warning{problem::kQuiet, "quiet"});
          else if (m.kind == audio::SilenceKind::all_zero)
            send_waiting(req, Event::Warning{problem::kBlocked, "blocked"});
        } else if constexpr (std::is_same_v<T, audio::CaptureEvent::StreamError>) {
          log::warn("the microphone went away mid-utterance", {{"correlation_id", cid}, {"reason", m.text}});
          send_waiting(req, Event::Lost{problem::kMicLost, "lost"});
        } else if constexpr (std::is_same_v<T, audio::CaptureEvent::Dropped>) {
          log::warn("the audio worker fell behind; the tail of this dictation may be short",
                    {{"correlation_id", cid}, {"dropped_samples", m.total}});
        }
      },
      event.value);
}

// The utterance as the recognizer has been fed it: how much was heard, whether the recognizer failed
// on the way, and the newest partial that found the queue full: sent with a later chunk, or before
// the capture's end, because the recognizer hands out a text only when it changes and would never
// repeat it.
struct Utterance {
  Utterance(const SessionRequest& r, const std::optional<std::string>& c) : req(r), cid(c) {}

  const SessionRequest& req;
  const std::optional<std::string>& cid;
  std::uint64_t chunks = 0, samples = 0;
  bool truncated = false;
  std::optional<std::string> unsent_partial;

  void offer_partial(std::string text) {
    if (try_send_partial(req, text))
      unsent_partial.reset();
    else
      unsent_partial = std::move(text);
  }

  // One chunk of the microphone into the recognizer, and the partial it answers with.
  void feed(std::span<const float> chunk) {
    ++chunks;
    samples += chunk.size();
    auto fed = req.stream->push_audio(chunk);
    if (!fed) {
      truncated = true;
      log::error("the recognizer failed mid-dictation; keeping what it had decoded",
                 {{"correlation_id", cid}, {"error", fed.error()}, {"chunks", chunks}});
    } else if (fed->has_value()) {
      auto& p = **fed;
      if (req.stream->failed()) truncated = true;
      if (p.settled) {
        unsent_partial.reset();
        send_waiting(req, Event::Partial{p.text, true});
      } else {
        offer_partial(p.text);
      }
    } else {
      if (req.stream->failed()) truncated = true;
      if (unsent_partial) offer_partial(std::move(*unsent_partial));
    }
  }
};

}  // namespace

void run_capture_session(SessionRequest req) {
  EndGuard guard{req};
  capture_session_body(req, guard);
}

namespace {

void capture_session_body(SessionRequest& req, EndGuard& guard) {
  const auto cid = req.correlation_id;
  audio::MicrophoneSource source;
  source.input_device = req.microphone;
  source.debug_wav = req.audio_path;

  auto started = audio::start_capture_for_session(source, req.stop, req.audio);
  if (!started) {
    log::error("capture could not start", {{"correlation_id", cid}, {"error", started.error().message}});
    send_waiting(req, start_failure(started.error()));
    guard.ended = true;
    return;
  }
  if (!source.capture) {
    req.stop.cancel();
    send_waiting(req, Event::Failed{problem::kFailedNoState, "failed"});
    guard.ended = true;
    return;
  }
  auto chunks = *started;
  auto status = source.capture->events;
  const std::string device = source.capture->microphone.name;
  const std::string format = audio::format_text(source.capture->format);
  log::info("capture ready", {{"correlation_id", cid}, {"device", device}, {"format", format}});
  send_waiting(req, Event::Opened{device, format});

  Utterance heard(req, cid);
  auto on_status = [&](const audio::CaptureEvent& event) { forward_capture_notice(req, cid, event); };
  // The audio worker closes the chunks when it has handed over the whole utterance, after its own
  // notices (the last level, a silent utterance): the transcript waits for that, not for the device
  // stream's teardown, whose end closes the notices.
  bool chunks_open = true, status_open = true;
  while (chunks_open) {
    std::vector<chan::detail::ChannelBase*> watch{chunks->base()};
    if (status_open) watch.push_back(status->base());
    auto ready = chan::select_until(watch, system_clock().now() + std::chrono::hours(1));
    if (!ready) continue;
    if (*ready == 0) {
      auto block = chunks->try_recv();
      if (!block) {
        if (block.error() == chan::RecvError::disconnected) chunks_open = false;
        continue;
      }
      heard.feed(**block);
      continue;
    }
    auto msg = status->try_recv();
    if (!msg) {
      if (msg.error() == chan::RecvError::disconnected) status_open = false;
      continue;
    }
    on_status(*msg);
  }
  // What was reported before the chunks closed goes before the transcript.
  while (status_open) {
    auto msg = status->try_recv();
    if (!msg) {
      status_open = msg.error() != chan::RecvError::disconnected;
      break;
    }
    on_status(*msg);
  }

  if (heard.unsent_partial) send_waiting(req, Event::Partial{std::move(*heard.unsent_partial), false});
  log::info("capture finished", {{"correlation_id", cid},
                                 {"chunks", heard.chunks},
                                 {"samples", heard.samples},
                                 {"seconds", static_cast<double>(heard.samples) / 16000.0}});
  send_waiting(req, Event::CaptureFinished{heard.chunks, heard.samples});
  bool truncated = heard.truncated;

  const auto flush_start = std::chrono::steady_clock::now();
  std::string transcript = req.stream->finish();
  if (req.stream->failed()) truncated = true;
  const auto flush_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - flush_start).count();
  log::info(
      "transcript ready",
      {{"correlation_id", cid}, {"chars", count_chars(transcript)}, {"truncated", truncated}, {"flush_ms", flush_ms}});
  guard.ended = true;
  send_waiting(req, Event::TranscriptReady{std::move(transcript), truncated});

  // The device stream ends on its own thread after the stop; the session lasts until it has (the
  // notices close then). Whatever it reports now comes after the whole utterance was heard and
  // transcribed, so it is only logged.
  while (status_open) {
    auto msg = status->recv();
    if (!msg) break;
    if (const auto* e = std::get_if<audio::CaptureEvent::StreamError>(&msg->value))
      log::warn("the microphone went away after the utterance ended", {{"correlation_id", cid}, {"reason", e->text}});
  }
}

}  // namespace

}  // namespace kivo::dictation
