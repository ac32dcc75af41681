#include "kivo/meeting/devices.hpp"

#include <algorithm>
#include <cmath>
#include <deque>

#include "kivo/core/log.hpp"
#include "kivo/core/retention.hpp"
#include "kivo/store/meetings.hpp"

namespace kivo::meeting {

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

struct MicThread {
  DeviceThreadContext ctx;
  chan::Sender<MeetingAudioChunk> audio_tx;
  chan::Sender<ChannelEvent> events_tx;
  audio::MicrophoneCapture cap;
  audio::StopFlag cap_stop;
  chan::Receiver<MicSwitchRequest> switch_rx;
  CancelFlag stop;
  std::shared_ptr<MeetingLevels> levels;
  // Samples earlier captures of this meeting failed to deliver: the totals the session sees go on
  // from them when a capture is replaced.
  std::uint64_t dropped_before = 0;
  std::uint64_t forwarded = 0;  // samples of the current capture passed on
  // The current capture's first chunks with when they came, held until the device has timed them.
  std::deque<std::pair<audio::SampleBuffer, Clock::time_point>> held;
  bool holding = true;
  // While the capture is gone: since when, how much filler covers it, when to try again.
  struct Gone {
    Clock::time_point since;
    std::uint64_t filled = 0;
    Clock::time_point next_try;
  };
  std::optional<Gone> gone;
  std::uint64_t dropped() const {
    return dropped_before + (cap.dropped ? cap.dropped->load(std::memory_order_relaxed) : 0);
  }
};

struct SystemThread {
  DeviceThreadContext ctx;
  chan::Sender<MeetingAudioChunk> audio_tx;
  chan::Sender<ChannelEvent> events_tx;
  chan::Receiver<audio::LoopbackChunk> chunks;
  chan::Receiver<audio::LoopbackEvent> events;
  CancelFlag stop;
  std::shared_ptr<MeetingLevels> levels;
  std::deque<std::pair<audio::LoopbackChunk, Clock::time_point>> held;  // see release_held
  bool holding = true;
};

// Stores the new device on the row, then on the live state when it is this meeting's, then announces.
void record_device(const DeviceThreadContext& ctx, bool mic, const std::string& name) {
  {
    auto db = ctx.store.lock();
    auto r = mic ? store::set_meeting_mic_device(*db, ctx.meeting_id, name)
                 : store::set_meeting_system_endpoint(*db, ctx.meeting_id, name);
    if (!r)
      log::warn(mic ? "could not record the new microphone" : "could not record the new output",
                {{"meeting", ctx.meeting_id}, {"error", r.error().message()}}, kTarget);
  }
  ctx.recorder->live.with([&](std::optional<LiveMeeting>& live) {
    if (live && live->live_meeting_id == ctx.meeting_id)
      (mic ? live->info.mic_device : live->info.system_endpoint) = name;
  });
  emit_meeting_state(*ctx.host, *ctx.recorder);
}

// Passes one chunk of the current capture on, with its capture time where the device has timed it.
bool pass_on(MicThread& t, audio::SampleBuffer c, Clock::time_point received) {
  const auto at = t.cap.chunk_time(t.forwarded);
  t.forwarded += c ? c->size() : 0;
  return bool(t.audio_tx.send(MeetingAudioChunk{std::move(c), t.dropped(), false, received, false, at}));
}

// Ends the wait for the capture's timing: the chunks held so far go on. False when the session stopped reading.
bool release_held(MicThread& t) {
  t.holding = false;
  while (!t.held.empty()) {
    auto [c, received] = std::move(t.held.front());
    t.held.pop_front();
    if (!pass_on(t, std::move(c), received)) return false;
  }
  return true;
}

// A new capture replaces the current one: what is held of the old one goes on first.
bool replace_capture(MicThread& t, audio::MicrophoneCapture cap, audio::StopFlag stop) {
  const bool ok = release_held(t);
  t.cap = std::move(cap);
  t.cap_stop = stop;
  t.forwarded = 0;
  t.holding = t.cap.timed;
  return ok;
}

// False when the thread must end (the session stopped reading).
bool serve_switch(MicThread& t, MicSwitchRequest req) {
  audio::StopFlag next_stop;
  audio::MicrophoneSource src;
  src.input_device = req.device;
  auto opened = audio::start_microphone_capture(src, next_stop, t.ctx.audio);
  if (!opened) {
    const std::string text = opened.error().message();
    log::warn("the microphone could not be switched", {{"meeting", t.ctx.meeting_id}, {"error", text}}, kTarget);
    next_stop.cancel();
    // the asker stopped waiting (its own time-out); the failure is logged above.
    (void)req.reply.try_send(std::unexpected(text));
    return true;
  }
  const std::string name = opened->microphone.name;
  log::info("microphone switched", {{"meeting", t.ctx.meeting_id}, {"device", name}}, kTarget);
  t.cap_stop.cancel();
  t.dropped_before = t.dropped();
  if (!replace_capture(t, std::move(*opened), next_stop)) return false;
  const bool was_gone = t.gone.has_value();
  t.gone.reset();
  record_device(t.ctx, true, name);
  if (!t.events_tx.send(was_gone ? ChannelEvent{ChannelEvent::Restored{name}}
                                 : ChannelEvent{ChannelEvent::DeviceChanged{name}}))
    return false;
  (void)req.reply.try_send(name);  // an asker that stopped waiting is not told
  return true;
}

// The capture has stopped for good: the session is told, and filler stands in for it from now on.
bool mic_gone(MicThread& t, std::string reason, const Clock& clk) {
  log::warn("the meeting's microphone stopped; recording filler until it can be opened again",
            {{"meeting", t.ctx.meeting_id}, {"reason", reason}}, kTarget);
  if (!release_held(t)) return false;
  t.cap_stop.cancel();
  t.dropped_before = t.dropped();
  t.cap.dropped.reset();
  t.cap_stop = audio::StopFlag{};
  const auto now = clk.now();
  t.gone = MicThread::Gone{now, 0, now + kCaptureRetry};
  return bool(t.events_tx.send(ChannelEvent{ChannelEvent::Interrupted{std::move(reason)}}));
}

// While the capture is gone: filler up to now, and now and then an attempt to open it again (the
// device the meeting records from, else the system's default). False when the session stopped reading.
bool mic_while_gone(MicThread& t, const Clock& clk) {
  auto& g = *t.gone;
  const auto now = clk.now();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - g.since).count();
  const std::uint64_t due = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)) * 16;
  if (due > g.filled) {
    auto zeros = std::make_shared<const std::vector<float>>(static_cast<std::size_t>(due - g.filled), 0.0f);
    g.filled = due;
    if (!t.audio_tx.send(MeetingAudioChunk{std::move(zeros), t.dropped(), true, now, true})) return false;
  }
  if (now < g.next_try) return true;
  g.next_try = now + kCaptureRetry;
  audio::StopFlag next_stop;
  audio::MicrophoneSource src;
  src.input_device = t.cap.microphone.id.empty() ? std::nullopt : std::optional<std::string>(t.cap.microphone.id);
  auto opened = audio::start_microphone_capture(src, next_stop, t.ctx.audio);
  if (!opened) {
    next_stop.cancel();
    log::debug("the meeting's microphone cannot be opened yet", {{"error", opened.error().message()}}, kTarget);
    return true;
  }
  const std::string name = opened->microphone.name;
  log::info("the meeting's microphone is recording again", {{"meeting", t.ctx.meeting_id}, {"device", name}}, kTarget);
  if (!replace_capture(t, std::move(*opened), next_stop)) return false;
  t.gone.reset();
  record_device(t.ctx, true, name);
  return bool(t.events_tx.send(ChannelEvent{ChannelEvent::Restored{name}}));
}

void run_mic_thread(MicThread t) {
  const Clock& clk = t.ctx.clock ? *t.ctx.clock : system_clock();
  bool switch_open = true;
  auto tick = clk.now() + kMicTick;
  for (;;) {
    std::vector<chan::detail::ChannelBase*> set;
    if (!t.gone) set.push_back(t.cap.chunks->base());
    if (!t.gone && t.cap.events) set.push_back(t.cap.events->base());
    if (switch_open) set.push_back(t.switch_rx.base());
    const auto ready = set.empty() ? std::nullopt : chan::select_until(set, tick, clk);
    // Only paces the loop: a wake before the tick is handled like one at it.
    if (set.empty()) (void)clk.sleep_until(tick);
    if (!ready || clk.now() >= tick) {
      if (t.stop.is_cancelled()) break;
      tick = clk.now() + kMicTick;
      if (t.gone && !mic_while_gone(t, clk)) break;
      if (!t.held.empty() && (t.cap.chunk_time(0) || clk.now() - t.held.front().second >= kCaptureTimingWait) &&
          !release_held(t))
        break;
      if (!ready) continue;
    }
    auto* which = set[*ready];
    if (!t.gone && which == t.cap.chunks->base()) {
      auto c = t.cap.chunks->try_recv();
      if (!c) {
        // A capture that ends while the meeting goes on has lost its device.
        if (c.error() == chan::RecvError::disconnected && !mic_gone(t, "the microphone capture ended", clk)) break;
        continue;
      }
      const auto now = clk.now();
      if (t.holding && !t.cap.chunk_time(0) &&
          (t.held.empty() || now - t.held.front().second < kCaptureTimingWait)) {
        t.held.emplace_back(std::move(*c), now);
        continue;
      }
      if (!release_held(t) || !pass_on(t, std::move(*c), now)) break;
    } else if (!t.gone && t.cap.events && which == t.cap.events->base()) {
      auto e = t.cap.events->try_recv();
      if (!e) {
        if (e.error() == chan::RecvError::disconnected) t.cap.events.reset();
        continue;
      }
      bool ok = true;
      if (auto* lv = std::get_if<audio::CaptureEvent::Level>(&e->value)) {
        t.levels->mic.store(level_value(lv->rms), std::memory_order_relaxed);
        emit_meeting_level(*t.levels, *t.ctx.host, t.ctx.meeting_id);
      } else if (auto* s = std::get_if<audio::CaptureEvent::Silence>(&e->value)) {
        if (s->kind == audio::SilenceKind::all_zero) ok = bool(t.events_tx.send(ChannelEvent{ChannelEvent::Silent{}}));
      } else if (auto* err = std::get_if<audio::CaptureEvent::StreamError>(&e->value)) {
        ok = mic_gone(t, err->text, clk);
      }
      if (!ok) break;
    } else {
      auto req = t.switch_rx.try_recv();
      if (!req) {
        if (req.error() == chan::RecvError::disconnected) switch_open = false;
        continue;
      }
      if (!serve_switch(t, std::move(*req))) break;
    }
  }
  (void)release_held(t);  // a session that stopped reading takes nothing more
  t.cap_stop.cancel();
}

// The capture's first chunks wait (at most kCaptureTimingWait) for one the device has timed: the
// held ones are timed back from it, 20 ms a chunk.
bool release_held(SystemThread& t, const audio::CaptureTime& next) {
  t.holding = false;
  std::size_t left = t.held.size();
  while (!t.held.empty()) {
    auto [c, received] = std::move(t.held.front());
    t.held.pop_front();
    audio::CaptureTime at = c.first_sample_at;
    if (!at && next) at = *next - std::chrono::milliseconds(20) * left;
    --left;
    if (!t.audio_tx.send(MeetingAudioChunk{std::move(c.samples), 0, c.synthetic, received, c.lost, at})) return false;
  }
  return true;
}

void run_system_thread(SystemThread t) {
  const Clock& clk = t.ctx.clock ? *t.ctx.clock : system_clock();
  bool events_open = true;
  for (;;) {
    std::vector<chan::detail::ChannelBase*> set{t.chunks.base()};
    if (events_open) set.push_back(t.events.base());
    const auto deadline =
        t.held.empty() ? clk.now() + std::chrono::hours(1) : t.held.front().second + kCaptureTimingWait;
    const auto ready = chan::select_until(set, deadline, clk);
    if (!ready) {
      if (!t.held.empty() && clk.now() >= deadline && !release_held(t, std::nullopt)) break;
      continue;
    }
    if (set[*ready] == t.chunks.base()) {
      auto c = t.chunks.try_recv();
      if (!c) {
        if (c.error() == chan::RecvError::disconnected) break;
        continue;
      }
      const auto received = clk.now();
      if (t.holding && !c->first_sample_at &&
          (t.held.empty() || received - t.held.front().second < kCaptureTimingWait)) {
        t.held.emplace_back(std::move(*c), received);
        continue;
      }
      if (!release_held(t, c->first_sample_at)) break;
      if (!t.audio_tx.send(
              MeetingAudioChunk{std::move(c->samples), 0, c->synthetic, received, c->lost, c->first_sample_at}))
        break;
      if (t.stop.is_cancelled()) break;
      continue;
    }
    auto e = t.events.try_recv();
    if (!e) {
      if (e.error() == chan::RecvError::disconnected) events_open = false;
      continue;
    }
    std::optional<ChannelEvent> forward;
    if (auto* lv = std::get_if<audio::LoopbackEvent::Level>(&e->value)) {
      t.levels->system.store(level_value(lv->rms), std::memory_order_relaxed);
      emit_meeting_level(*t.levels, *t.ctx.host, t.ctx.meeting_id);
    } else if (auto* s = std::get_if<audio::LoopbackEvent::Silence>(&e->value)) {
      if (s->kind == audio::SilenceKind::all_zero) forward = ChannelEvent{ChannelEvent::Silent{}};
    } else if (auto* m = std::get_if<audio::LoopbackEvent::OutputNotCaptured>(&e->value)) {
      forward = ChannelEvent{ChannelEvent::WrongOutput{m->rendering}};
    } else if (auto* sw = std::get_if<audio::LoopbackEvent::Switched>(&e->value)) {
      record_device(t.ctx, false, sw->name);
      forward = ChannelEvent{ChannelEvent::DeviceChanged{sw->name}};
    } else if (auto* f = std::get_if<audio::LoopbackEvent::Failed>(&e->value)) {
      forward = ChannelEvent{ChannelEvent::Lost{f->message}};
    } else if (auto* i = std::get_if<audio::LoopbackEvent::Interrupted>(&e->value)) {
      forward = ChannelEvent{ChannelEvent::Interrupted{i->message}};
    } else if (auto* r = std::get_if<audio::LoopbackEvent::Restored>(&e->value)) {
      record_device(t.ctx, false, r->name);
      forward = ChannelEvent{ChannelEvent::Restored{r->name}};
    }
    if (forward) {
      if (!t.events_tx.send(std::move(*forward))) break;
      if (t.stop.is_cancelled()) break;
    }
  }
}

}  // namespace

std::uint16_t level_value(float reading) {
  if (std::isnan(reading)) return 0;
  const float v = std::clamp(reading, 0.0f, 1.0f) * 1000.0f;
  return static_cast<std::uint16_t>(std::clamp(std::trunc(v), 0.0f, 65535.0f));
}

DeviceThreadLinks spawn_meeting_device_threads(const DeviceThreadContext& ctx, audio::MicrophoneCapture mic,
                                               audio::StopFlag mic_stop, std::optional<audio::SystemAudioCapture> sys,
                                               CancelFlag capture_stop,
                                               std::optional<chan::Receiver<VideoEvent>> screen_events) {
  DeviceThreadLinks links;
  links.levels = std::make_shared<MeetingLevels>();
  auto [ma_tx, ma_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
  auto [me_tx, me_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
  auto [sw_tx, sw_rx] = chan::bounded<MicSwitchRequest>(4);
  links.inputs.mic_audio = std::move(ma_rx);
  links.inputs.mic_events = std::move(me_rx);
  links.mic_switch = sw_tx;
  {
    const bool timed = mic.timed;
    auto box = std::make_shared<MicThread>(MicThread{ctx, std::move(ma_tx), std::move(me_tx), std::move(mic), mic_stop,
                                                     std::move(sw_rx), capture_stop, links.levels, 0, 0, {}, timed, std::nullopt});
    auto t = ctx.recorder->threads.start("kivo-meeting-mic", [box]() mutable {
      auto m = std::move(*box);
      box.reset();
      run_mic_thread(std::move(m));
    });
    if (!t) mic_stop.cancel();  // everything meant for the thread goes with the box: its channels close
  }
  if (sys) {
    links.system_device = sys->control;
    auto [sa_tx, sa_rx] = chan::bounded<MeetingAudioChunk>(kChannelAudioCapacity);
    auto [se_tx, se_rx] = chan::bounded<ChannelEvent>(kChannelEventCapacity);
    links.inputs.system_audio = std::move(sa_rx);
    links.inputs.system_events = std::move(se_rx);
    auto box =
        std::make_shared<SystemThread>(SystemThread{ctx, std::move(sa_tx), std::move(se_tx), std::move(sys->chunks),
                                                    std::move(sys->events), capture_stop, links.levels, {}, sys->timed});
    sys.reset();  // the recorder's clone is the only device-choice sender left
    auto t = ctx.recorder->threads.start("kivo-meeting-system", [box]() mutable {
      auto s = std::move(*box);
      box.reset();
      run_system_thread(std::move(s));
    });
    // Everything meant for the thread goes with the box: its channels close and the session records the
    // system side as ended; the reason is logged here.
    if (!t) log::error("the meeting's system-audio thread could not start", {{"error", t.error().message()}}, kTarget);
  }
  links.inputs.screen_events = std::move(screen_events);
  return links;
}

std::expected<std::optional<std::string>, std::string> switch_meeting_microphone(MeetingRecorder& r,
                                                                                 std::optional<std::string> device,
                                                                                 const Clock& clock) {
  auto tx = r.live.with([](const std::optional<LiveMeeting>& live) {
    return live ? live->mic_switch : chan::Sender<MicSwitchRequest>{};
  });
  if (!tx) return std::optional<std::string>{};
  auto [reply_tx, reply_rx] = chan::bounded<std::expected<std::string, std::string>>(1);
  if (!tx.send(MicSwitchRequest{std::move(device), std::move(reply_tx)}))
    return std::unexpected(std::string("the meeting's microphone thread has stopped"));
  auto answer = reply_rx.recv_until(clock.now() + kMicSwitchWait, clock);
  if (!answer) return std::unexpected(std::string("the microphone did not switch in time"));
  if (!*answer) return std::unexpected(answer->error());
  return std::optional<std::string>(**answer);
}

bool send_meeting_control(MeetingRecorder& r, std::string_view choice) {
  auto tx = r.live.with([](const std::optional<LiveMeeting>& live) {
    return live && live->system_device ? *live->system_device : chan::Sender<std::optional<std::string>>{};
  });
  if (!tx) return false;
  const auto t = trim_unicode_space(choice);
  std::optional<std::string> device;
  if (!t.empty() && t != "auto" && t != "default") device = std::string(t);
  return bool(tx.try_send(std::move(device)));
}

chan::Receiver<VideoEvent> spawn_screen_event_forwarder(ThreadGroup& threads, CancelFlag capture_stop,
                                                        chan::Receiver<ScreenEvent> events, const Clock& clock) {
  auto [tx, rx] = chan::bounded<VideoEvent>(kScreenEventCapacity);
  auto box = std::make_shared<std::pair<chan::Sender<VideoEvent>, chan::Receiver<ScreenEvent>>>(std::move(tx),
                                                                                                std::move(events));
  const Clock* clk = &clock;
  auto started = threads.start("kivo-meeting-screen", [box, capture_stop, clk]() mutable {
    auto [out, in] = std::move(*box);
    box.reset();
    for (;;) {
      if (capture_stop.is_cancelled()) break;
      auto e = in.recv_until(clk->now() + kScreenPoll, *clk);
      if (!e) {
        if (e.error() == chan::RecvError::disconnected) break;
        continue;
      }
      VideoEvent v;
      std::visit(
          [&](auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, ScreenEvent::Resized>) {
              v.value = VideoEvent::Resized{x.width, x.height};
            } else if constexpr (std::is_same_v<X, ScreenEvent::Behind>) {
              v.value = VideoEvent::Behind{x.ms};
            } else if constexpr (std::is_same_v<X, ScreenEvent::DiskFull>) {
              v.value = VideoEvent::DiskFull{};
            } else {
              v.value = VideoEvent::SourceLost{std::move(x.text)};
            }
          },
          e->value);
      if (!out.try_send(std::move(v))) log::debug("a screen event was dropped; the session is behind", {}, kTarget);
    }
  });
  // Without the thread its sender goes with the box, so the session reads the screen events as ended.
  if (!started)
    log::error("the meeting's screen-event thread could not start", {{"error", started.error().message()}}, kTarget);
  return std::move(rx);
}

}  // namespace kivo::meeting
