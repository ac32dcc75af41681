// The `kivo-detect` loop: the calendar poll at start, every 300 s and on request; every half second
// the reminder check and the naming of a recording from the calendar meeting under way; call events
// from the call monitor turned into a prompt, a recording, or the stop of the recording detection
// started. Cancelled occurrences are never reminded of and never start or name a recording. No
// event title is logged.
#include <chrono>

#include "kivo/core/app_tables.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/transaction.hpp"

#include "calendar/detector.hpp"

namespace kivo::desktop {

namespace {
constexpr std::string_view kTarget = "kivo_desktop_lib::detect";
constexpr auto kPollPeriod = std::chrono::seconds(300);
constexpr auto kTickPeriod = std::chrono::milliseconds(500);
constexpr std::size_t kRemindedPruneAbove = 200;
constexpr std::size_t kQueuedPolls = 4;

std::int64_t system_now_secs() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return std::max<std::int64_t>(s.count(), 0);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}
}  // namespace

DetectMode DetectModeReader::read(const std::string& text) {
  if (auto mode = parse_detect_calls(text)) {
    warned_.reset();
    return *mode;
  }
  if (warned_ != text) {
    log::warn("unrecognised detect_calls; treating it as off", {{"value", text}}, kTarget);
    warned_ = text;
  }
  return DetectMode::off;
}

DetectLoop::DetectLoop(DetectContext ctx) : ctx_(std::move(ctx)) {}

std::int64_t DetectLoop::now() const { return ctx_.now ? ctx_.now() : system_now_secs(); }

DetectMode DetectLoop::mode() { return mode_reader_.read(ctx_.settings().meeting.detect_calls); }

void DetectLoop::poll() {
  if (!poll_jobs_) {
    poll_calendar_feeds(ctx_.poll);
    return;
  }
  // While a poll waits on a slow feed the later requests queue up to a few; more add nothing.
  if (!poll_jobs_.try_send(std::monostate{}))
    log::debug("a calendar poll is already waiting; this request is dropped", {}, kTarget);
}

void DetectLoop::poll_timer() {
  poll();
  check_meeting_reminder();
}

void DetectLoop::poll_request() { poll(); }

void DetectLoop::check_meeting_reminder() {
  if (mode() == DetectMode::off) return;
  const std::int64_t t_now = now();
  const auto next =
      ctx_.detector->calendar_events.with([&](const CalendarEvents& c) -> std::optional<calendar::CalendarEvent> {
        for (const auto& e : c.events)
          if (!e.all_day && !e.cancelled && e.start > t_now) return e;
        return std::nullopt;
      });
  if (!next) return;
  const std::int64_t t = next->start - t_now;
  if (t > 120) return;
  if (!reminded_.emplace(next->uid, next->start).second) return;
  if (reminded_.size() > kRemindedPruneAbove)
    std::erase_if(reminded_, [&](const auto& p) { return p.second <= t_now - 86'400; });
  const std::string when = t <= 60 ? std::string("in 1 minute") : "in " + std::to_string((t + 59) / 60) + " minutes";
  ctx_.host->post_notification("meeting", next->title + " starts " + when, "");
}

bool DetectLoop::half_second_tick() {
  if (ctx_.detector->stop->load()) return false;
  check_meeting_reminder();
  name_live_recording();
  return true;
}

void DetectLoop::name_live_recording() {
  if (!ctx_.recorder->live.with([](const std::optional<meeting::LiveMeeting>& live) { return live.has_value(); }))
    return;
  auto current = find_current_meeting(*ctx_.detector, now());
  if (!current) return;
  const auto pending =
      ctx_.recorder->live.with([](const std::optional<meeting::LiveMeeting>& live) -> std::optional<std::int64_t> {
        if (!live || !live->calendar_title_pending || live->info.phase == meeting::MeetingPhase::stopping)
          return std::nullopt;
        return live->live_meeting_id;
      });
  if (!pending) return;
  const std::int64_t id = *pending;
  // The row first, title and attendees together: the live view shows the name only once it is
  // stored, and a refused write leaves the recording to be named at a later tick.
  store::StoreResult<void> stored;
  {
    auto db = ctx_.store.lock();
    stored = store::in_transaction(*db, [&]() -> store::StoreResult<void> {
      KIVO_TRY(store::update_meeting_title(*db, id, current->title));
      if (!current->attendees.empty()) KIVO_TRY(store::set_meeting_attendees(*db, id, join(current->attendees, ", ")));
      return {};
    });
  }
  if (!stored) {
    if (naming_failed_ != id)
      log::warn("could not name the meeting from the calendar", {{"meeting", id}, {"error", stored.error().message()}},
                kTarget);
    naming_failed_ = id;
    return;
  }
  naming_failed_.reset();
  ctx_.recorder->live.with([&](std::optional<meeting::LiveMeeting>& live) {
    if (live && live->live_meeting_id == id) {
      live->calendar_title_pending = false;
      live->info.title = current->title;
    }
  });
  log::info("meeting named from the calendar", {{"meeting", id}}, kTarget);
  meeting::emit_meeting_state(*ctx_.host, *ctx_.recorder);
}

void DetectLoop::call_event(const platform::CallEvent& event) {
  if (const auto* d = std::get_if<platform::CallDetected>(&event))
    on_detected(*d);
  else
    on_ended();
}

void DetectLoop::on_ended() {
  meeting::set_detected_call(*ctx_.host, *ctx_.recorder, std::nullopt);
  if (!detect_started_) return;
  const std::int64_t started = *std::exchange(detect_started_, std::nullopt);
  if (!ctx_.settings().meeting.auto_stop) return;
  const bool ours = ctx_.recorder->live.with(
      [&](const std::optional<meeting::LiveMeeting>& live) { return live && live->live_meeting_id == started; });
  if (!ours) return;
  log::info("call ended; stopping the recording it started", {{"meeting", started}}, kTarget);
  // The recorder emits the state after the request itself.
  (void)meeting::request_meeting_stop(*ctx_.host, *ctx_.recorder);
}

void DetectLoop::on_detected(const platform::CallDetected& call) {
  const DetectMode m = mode();
  if (m == DetectMode::off) return;
  const auto app = lookup_call_app(call.exe);
  if (!app) return;
  const auto current = find_current_meeting(*ctx_.detector, now());
  if (app->browser && (!current || !current->join_url)) {
    log::debug("browser audio with no meeting on the calendar; ignored", {{"exe", call.exe}}, kTarget);
    return;
  }
  if (ctx_.recorder->live.with([](const std::optional<meeting::LiveMeeting>& live) { return live.has_value(); })) {
    log::debug("call detected during a recording; nothing to do", {{"exe", call.exe}}, kTarget);
    return;
  }
  // The calendar field says whether a meeting is under way; its title is never logged.
  log::info("call detected", {{"exe", call.exe}, {"endpoint", call.endpoint}, {"calendar", current.has_value()}},
            kTarget);
  const std::string app_name(app->display_name);
  const std::string call_in = "Call in " + app_name;
  const std::string title = current ? current->title : call_in;
  const std::string text = current ? current->title + " in " + app_name : call_in;
  meeting::DetectedCall detected{call.exe, app_name, {}, std::nullopt};
  if (current) {
    detected.title = current->title;
    detected.attendees = current->attendees;
  }
  if (m == DetectMode::notify) {
    meeting::set_detected_call(*ctx_.host, *ctx_.recorder, detected);
    ctx_.host->post_notification("meeting", "Call detected", text);
    return;
  }
  meeting::MeetingStartRequest req;
  req.attendees = detected.attendees;
  req.title = title;
  req.app = app_name;
  req.screen = false;
  req.named_from_calendar = current.has_value();
  auto started = ctx_.start(ctx_.settings(), std::move(req));
  if (started) {
    if (started->live) detect_started_ = started->live->id;
    return;
  }
  const auto& err = started.error();
  if (err.kind() == meeting::MeetingStartError::Kind::consent_required) {
    meeting::set_detected_call(*ctx_.host, *ctx_.recorder, detected);
    ctx_.host->post_notification("meeting", "Kivo needs your consent", text);
    return;
  }
  log::warn("a detected call could not be recorded: " + err.message(), {{"code", err.kind_text()}}, kTarget);
  meeting::set_detected_call(*ctx_.host, *ctx_.recorder, detected);
  ctx_.host->post_notification("meeting", "Recording did not start", err.message());
}

void DetectLoop::run(chan::Receiver<platform::CallEvent> calls) {
  const Clock& clock = ctx_.clock ? *ctx_.clock : system_clock();
  auto next_poll = clock.now() + kPollPeriod;
  auto next_tick = clock.now() + kTickPeriod;
  bool calls_open = static_cast<bool>(calls);
  auto [jobs_tx, jobs_rx] = chan::bounded<std::monostate>(kQueuedPolls);
  auto jobs = std::make_shared<chan::Receiver<std::monostate>>(std::move(jobs_rx));
  auto poller = spawn("kivo-cal-poll", [jobs, poll = ctx_.poll] {
    while (jobs->recv()) poll_calendar_feeds(poll);
  });
  if (poller) {
    poll_jobs_ = std::move(jobs_tx);
  } else {
    log::warn("the calendar poll thread could not be started; polls run on the detect loop",
              {{"error", poller.error().message()}}, kTarget);
  }
  // Ends the poll thread once the loop ends: no more jobs, and the one under way finishes.
  struct StopPolls {
    DetectLoop& loop;
    ~StopPolls() { loop.poll_jobs_ = {}; }
  } stop_polls{*this};
  poll();
  for (;;) {
    std::vector<chan::detail::ChannelBase*> sources{ctx_.detector->poll_rx.base()};
    if (calls_open) sources.push_back(calls.base());
    const auto deadline = std::min(next_poll, next_tick);
    const auto ready = chan::select_until(sources, deadline, clock);
    if (!ready) {
      const auto at = clock.now();
      if (at >= next_tick) {
        if (!half_second_tick()) return;
        next_tick = clock.now() + kTickPeriod;
      }
      if (at >= next_poll) {
        poll_timer();
        next_poll = clock.now() + kPollPeriod;
      }
      continue;
    }
    if (*ready == 0) {
      if (ctx_.detector->stop->load()) return;
      if (ctx_.detector->poll_rx.try_recv()) poll_request();
      continue;
    }
    auto event = calls.try_recv();
    if (event) {
      call_event(*event);
    } else if (event.error() == chan::RecvError::disconnected) {
      log::warn("call detection stopped; the calendar poll continues", {}, kTarget);
      calls_open = false;
    }
  }
}

void run_detect_loop(DetectContext ctx, platform::AudioSessionSystem& sessions) {
  const Clock& clock = ctx.clock ? *ctx.clock : system_clock();
  // The call-detect thread is the loop's: joined once the loop has ended (asked to stop, its wait
  // between polls ends at once).
  ThreadGroup threads;
  auto calls = platform::spawn_call_detect_thread(threads, sessions, clock, ctx.detector->stop);
  DetectLoop loop(std::move(ctx));
  loop.run(std::move(calls));
}

meeting::MeetingState dismiss_detected_call(meeting::MeetingHost& host, meeting::MeetingRecorder& recorder) {
  recorder.detected.with([](std::optional<meeting::DetectedCall>& detected) { detected.reset(); });
  meeting::emit_meeting_state(host, recorder);
  return meeting::meeting_state_snapshot(recorder);
}

}  // namespace kivo::desktop
