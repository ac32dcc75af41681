/*
 * Records a meeting: one thread takes audio chunks and events from the microphone, the computer's
 * audio and the screen, writes a WAV file per audio channel and sends what the speech gate passes
 * to a decode worker. Missing stretches and problems go out as pump messages, which the caller
 * reads from the receiver that start_meeting_session returns. That function opens the files and
 * transcribers first, then starts the decode thread and then the recording thread. The session
 * state belongs to the recording thread and needs no lock; pausing and progress go through shared
 * atomics. When the inputs have closed, the end steps finish the files and send what is still held
 * back.
 */
#include "kivo/meeting/session.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/meeting/recording.hpp"

namespace kivo::meeting {

namespace {

constexpr std::string_view kTarget = "kivo_meeting::session";

// audio_missing says whether an issue of this kind means recorded audio is absent; short_dropped
// lets emit_gap leave out a gap shorter than kShortGapMs.
struct IssueRow {
  std::string_view text;
  bool audio_missing;
  bool short_dropped;
};
// Indexed by the number of the MeetingIssueKind, so the rows must stay in that enum's order and a
// new kind needs its row at the same place.
constexpr std::array<IssueRow, 12> kIssues{{
    {"synthetic-audio", true, true},
    {"dropped-samples", true, true},
    {"device-changed", true, false},
    {"silent-channel", true, true},
    {"transcription-unavailable", false, true},
    {"transcription-overloaded", false, true},
    {"paused", true, true},
    {"video-source-lost", false, false},
    {"video-resized", false, false},
    {"video-behind", false, false},
    {"video-disk-full", false, false},
    {"channel-lost", true, false},
}};

// Indexes arrays of two: mic must be 0 and system 1, as start_meeting_session fills them.
// MeetingChannel::none must not get here.
std::size_t idx(MeetingChannel c) { return static_cast<std::size_t>(c); }

struct ChannelTimeline {
  std::uint64_t received = 0;
  // The running total the capture last reported, not the loss of one chunk.
  std::uint64_t dropped = 0;
  std::uint64_t lead = 0;  // silence before the channel's first audio, on the meeting's clock
  std::uint32_t rate = 16000;
  // Time is counted in samples, not read from a clock. With a lead of 3200, 16000 received and 800
  // dropped, the position is 20000 * 1000 / 16000 = 1250 ms. Other conversions in the session use
  // 16000, or 16 per ms, directly, so the rate cannot be changed here alone.
  std::uint64_t position() const { return (lead + received + dropped) * 1000 / rate; }
};

// The recording worker's state; owned by `kivo-meeting` alone.
struct MeetingSession {
  // Where each channel's open utterance began, in ms; none while no utterance is open.
  std::array<std::optional<std::uint64_t>, 2> utterance;
  std::optional<std::uint64_t> pause_start;
  // The current run of silence reports per channel: where it began and where the latest report
  // was.
  std::array<std::optional<std::uint64_t>, 2> silence_start, silence_last;
  chan::Sender<DecodeCommand> commands;
  chan::Sender<PumpMessage> pump;
  std::string correlation_id;
  std::array<std::optional<stt::VadGate>, 2> gates;
  std::array<std::optional<ChannelWav>, 2> wav;
  // One gap is held back so that further reports of the same kind and channel can lengthen it. It
  // goes out when a different gap arrives or the session ends.
  std::optional<SessionGap> pending_gap;
  std::uint64_t gaps_sent = 0;
  std::uint64_t gaps_dropped = 0;
  SharedStartClock clock{std::chrono::steady_clock::time_point{}};
  // Null means the system clock is used.
  const Clock* time = nullptr;
  SessionFlags flags;
  std::array<ChannelTimeline, 2> timeline;
  // Set once and not cleared, so the silence problem is offered at most once per channel in a
  // session.
  std::array<bool, 2> silence_reported{false, false};
  // Set by the first non-zero sample that is not synthetic. From then on the channel no longer
  // raises the silence problem.
  std::array<bool, 2> heard{false, false};
  bool paused = false;
  std::array<bool, 2> storage_reported{};  // a run of failed writes of the channel was told
  bool align = false;
  std::array<bool, 2> started{false, false};
  // Per channel, the stretch its capture has been gone so far (from, to): one gap once it is back.
  std::array<std::optional<std::pair<std::uint64_t, std::uint64_t>>, 2> lost_span;

  // The channel that is further along gives the meeting's time; one without any audio stays at 0
  // and does not hold it back.
  std::uint64_t now() const { return std::max(timeline[0].position(), timeline[1].position()); }
  std::uint64_t position(MeetingChannel c) const { return timeline[idx(c)].position(); }

  log::Value corr() const { return log::Value(std::string_view(correlation_id)); }

  // ---- gaps

  void emit_gap(SessionGap g) {
    const std::uint64_t len = g.end_ms >= g.start_ms ? g.end_ms - g.start_ms : 0;
    // A short gap left out here does not count as dropped, so it does not show in the closing
    // count.
    if (issue_dropped_when_short(g.kind) && len < kShortGapMs) return;
    if (gaps_sent < kMaxGapsPerSession) {
      ++gaps_sent;
      // a closed pump means the session is ending: nobody is left to record the gap for.
      (void)pump.send(PumpMessage{PumpMessage::Gap{std::move(g)}});
    } else {
      ++gaps_dropped;
    }
  }

  // Only the end moves when a gap is merged, and the time between the reports is taken in. Reports
  // of 1000-1020 and 5000-5020 with nothing else between them become 1000-5020. A caller that
  // wants two gaps must emit the pending one first, as the silence branch does.
  void record_gap(MeetingChannel ch, MeetingIssueKind kind, std::uint64_t start, std::uint64_t end) {
    if (pending_gap && pending_gap->kind == kind && pending_gap->channel == ch) {
      pending_gap->end_ms = std::max(pending_gap->end_ms, end);
      return;
    }
    auto previous = std::exchange(pending_gap, SessionGap{std::nullopt, start, end, ch, kind});
    if (previous) emit_gap(std::move(*previous));
  }

  // ---- the decode worker

  void send_decode(DecodeCommand cmd) {
    const auto ch = cmd.channel;
    // Worked out before the command is moved into the queue. Audio carries its own start time;
    // other commands are placed at the channel's position.
    const std::uint64_t p = cmd.kind == DecodeCommand::Kind::audio ? cmd.at_ms : position(ch);
    // Does not wait for room, so a slow decoder cannot hold up the recording. A command refused at
    // 5000 ms is a gap of 5000-5020, and further refusals on the channel lengthen it. The decoder
    // is then asked for a new stream, as the old one has missed something.
    if (commands.try_send(std::move(cmd))) return;
    record_gap(ch, MeetingIssueKind::transcription_overloaded, p, p + 20);
    // the gap is recorded above; a queue still full keeps the stream it has.
    (void)commands.try_send(DecodeCommand{DecodeCommand::Kind::replace_stream, ch, 0, nullptr});
  }

  void offer_problem(std::string message, std::optional<std::string> detail, std::string kind) {
    // problems are advisory: a full or closed pump drops one.
    (void)pump.try_send(PumpMessage{PumpMessage::Problem{std::move(message), std::move(detail), std::move(kind)}});
  }

  // Audio a failed flush lost is a gap of its channel: the file goes on taking samples and the next
  // flush tries again. The person hears of it once for each run of failures of a channel, at once
  // (waiting for room on the pump channel: it must not be dropped).
  void check_storage(MeetingChannel ch) {
    auto& f = wav[idx(ch)];
    if (!f) return;
    note_lost_audio(ch, *f);
    // Cleared after the loss was noted: a write error that is gone ends the run, and the next
    // failure is told again.
    if (f->write_error() == 0) storage_reported[idx(ch)] = false;
  }

  // Takes the file as a parameter because close_meeting_channel has already emptied the channel's
  // slot when it calls this.
  void note_lost_audio(MeetingChannel ch, ChannelWav& f) {
    const auto lost = take_lost_audio(f);
    if (!lost) return;
    // The loss is a range of samples, so a start of 160000 is 10000 ms. The gap is recorded for
    // each loss; only the message below is held to one per run.
    record_gap(ch, MeetingIssueKind::dropped_samples, lost->start * 1000 / 16000, lost->end * 1000 / 16000);
    if (std::exchange(storage_reported[idx(ch)], true)) return;
    const std::string at = meeting_clock_text(lost->start * 1000 / 16000);
    const std::string error = std::error_code(lost->error, std::generic_category()).message();
    // A used-up disk quota is told as a full disk.
    const bool full = lost->error == ENOSPC || lost->error == EDQUOT;
    log::error("a meeting channel could not be written; its audio is lost until a write succeeds",
               {{"correlation_id", corr()}, {"channel", channel_text(ch)}, {"error", error}, {"at", at}}, kTarget);
    std::string message = full ? "the disk is full: the meeting audio from " + at +
                                     " is not being saved; Kivo keeps trying and the transcript goes on"
                               : "the meeting audio could not be written (" + error + ") from " + at +
                                     "; Kivo keeps trying and the transcript goes on";
    // a closed pump means the session is ending; the write failure is logged where it happened.
    (void)pump.send(PumpMessage{
        PumpMessage::Problem{std::move(message), std::string(channel_text(ch)), full ? "disk-full" : "write-failed"}});
  }

  // ---- inputs

  void handle_channel_audio(MeetingChannel ch, const MeetingAudioChunk& chunk) {
    const auto c = idx(ch);
    // Read once per chunk, so a pause takes effect at a chunk's edge. Whichever channel delivers
    // first switches the state for both.
    const bool want_pause = flags.paused->load(std::memory_order_acquire);
    if (want_pause && !paused) {
      for (auto k : {MeetingChannel::mic, MeetingChannel::system})
        if (utterance[idx(k)]) send_decode({DecodeCommand::Kind::replace_stream, k, 0, nullptr});
      paused = true;
      pause_start = now();
      log::info("meeting paused", {{"correlation_id", corr()}}, kTarget);
    } else if (!want_pause && paused) {
      paused = false;
      if (pause_start) {
        const auto start = *std::exchange(pause_start, std::nullopt);
        // Belongs to no channel, as the pause stops both.
        record_gap(MeetingChannel::none, MeetingIssueKind::paused, start, now());
      }
      // What a gate heard before the pause must not run into the audio after it.
      for (auto& g : gates)
        if (g) g->reset();
      log::info("meeting resumed", {{"correlation_id", corr()}}, kTarget);
    }

    auto& tl = timeline[c];
    // The total only counts when it has grown. With 16000 samples received and the total going
    // from 0 to 800, n is 800, the end 1050 ms, the length 50 ms and the gap 1000-1050.
    if (chunk.dropped_total > tl.dropped) {
      const std::uint64_t n = chunk.dropped_total - tl.dropped;
      tl.dropped = chunk.dropped_total;
      const std::uint64_t end = tl.position();
      const std::uint64_t back = n * 1000 / 16000;
      const std::uint64_t start = end >= back ? end - back : 0;
      // The same number of samples goes into the file as silence; without it, later audio would
      // sit too early in the file for the timeline.
      if (wav[c]) pad_channel_silence(*wav[c], n);
      check_storage(ch);
      record_gap(ch, MeetingIssueKind::dropped_samples, start, end);
    }

    std::span<const float> samples = chunk.samples ? std::span<const float>(*chunk.samples) : std::span<const float>();
    if (align && !started[c]) {
      // When the chunk's last sample was captured: by the device's timing where there is one.
      const auto at = chunk.captured_at
                          ? *chunk.captured_at + std::chrono::nanoseconds(1000000000ull * samples.size() / 16000)
                          : chunk.received_at.value_or((time ? *time : system_clock()).now());
      // started stays false here, so the next chunk is tried as the first one.
      if (at < clock.start()) {
        samples = {};  // wholly captured before the meeting started
      } else {
        started[c] = true;
        samples = align_first_audio(ch, samples, at);
      }
    }
    if (!chunk.synthetic && !heard[c])
      heard[c] = std::any_of(samples.begin(), samples.end(), [](float x) { return x != 0.0f || std::isnan(x); });

    if (wav[c]) {
      if (paused) {
        // Silence of the same length keeps the file in step with the timeline while nothing that
        // was said is kept.
        write_zeros(c, samples.size());
      } else {
        write_channel_samples(*wav[c], samples);
      }
      check_storage(ch);
    }

    // Taken before the chunk is counted, so it is the chunk's start. At 1000 ms with 1600 samples,
    // the chunk spans 1000-1100.
    const std::uint64_t at_ms = tl.position();
    tl.received += samples.size();

    if (chunk.lost) {
      auto& span = lost_span[c];
      // The first lost chunk sets the start and later ones only move the end. Synthetic chunks of
      // a lost stretch get no gap of their own below, as this span covers them.
      span = std::pair{span ? span->first : at_ms, tl.position()};
    } else {
      end_lost_span(ch);
    }
    if (!paused) {
      if (chunk.synthetic && !chunk.lost) {
        record_gap(ch, MeetingIssueKind::synthetic_audio, at_ms, tl.position());
      } else if (gates[c]) {
        const auto d = gates[c]->gate_audio(samples);
        if (d.kind == stt::GateKind::pass) {
          if (!d.samples.empty()) {
            // Only the first passed audio sets the start, so the length below is measured over the
            // whole utterance.
            if (!utterance[c]) utterance[c] = at_ms;
            send_decode({DecodeCommand::Kind::audio, ch, at_ms,
                         std::make_shared<const std::vector<float>>(d.samples.begin(), d.samples.end())});
          }
          // Ends an utterance that has run on for too long without a pause in speech. This chunk's
          // audio is already sent and belongs to it; the next audio passed opens a new one. The
          // min keeps the unsigned difference from wrapping.
          if (utterance[c] && at_ms - std::min(at_ms, *utterance[c]) >= kUtteranceCapMs) {
            utterance[c].reset();
            send_decode({DecodeCommand::Kind::end_utterance, ch, 0, nullptr});
          }
        } else if (d.kind == stt::GateKind::settled) {
          utterance[c].reset();
          send_decode({DecodeCommand::Kind::end_utterance, ch, 0, nullptr});
        }
      }
    }
    flags.progress->fetch_add(1, std::memory_order_relaxed);
  }

  // A channel whose capture was gone has it again (or the meeting ends): the whole stretch is one gap.
  void end_lost_span(MeetingChannel ch) {
    if (auto span = std::exchange(lost_span[idx(ch)], std::nullopt))
      emit_gap(SessionGap{std::nullopt, span->first, span->second, ch, MeetingIssueKind::channel_lost});
  }

  void write_zeros(std::size_t c, std::uint64_t n) {
    static const std::vector<float> zeros(4096, 0.0f);
    // Goes in pieces of the shared buffer: 10000 zeros are written as 4096, 4096 and 1808. Without
    // an open file nothing is written.
    while (n > 0 && wav[c]) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, zeros.size()));
      write_channel_samples(*wav[c], std::span<const float>(zeros.data(), k));
      n -= k;
    }
  }

  // The first audio of a channel, put where it belongs on the meeting's clock: its last sample is
  // from `at` (when the device captured it, or else when its device thread took it: a session that
  // reads late does not count its own delay), its first its length before. Late: the channel starts
  // with that much silence. Early (captured before the meeting started): what came before the start
  // is left out.
  std::span<const float> align_first_audio(MeetingChannel ch, std::span<const float> samples,
                                           std::chrono::steady_clock::time_point at) {
    const auto c = idx(ch);
    // Turns the moment into samples since the meeting's start, at 16 per ms. At 500 ms with 1600
    // samples this is 8000, so the lead is 6400 samples or 400 ms. At 50 ms it is 800, so the
    // first 800 samples are left out. A difference below the slack is left as it is.
    const std::uint64_t now = clock.elapsed_ms(at) * 16;
    const std::uint64_t n = samples.size();
    if (now >= n + kChannelAlignSlackSamples) {
      const std::uint64_t lead = now - n;
      log::info("a meeting channel's first audio came late; its start is silence",
                {{"correlation_id", corr()}, {"channel", channel_text(ch)}, {"ms", lead / 16}}, kTarget);
      write_zeros(c, lead);
      check_storage(ch);
      // Must match the zeros written above, or the file and the timeline would drift apart.
      timeline[c].lead = lead;
    } else if (n >= now + kChannelAlignSlackSamples) {
      const std::uint64_t early = n - now;
      log::info("a meeting channel's first audio began before the meeting; that part is left out",
                {{"correlation_id", corr()}, {"channel", channel_text(ch)}, {"ms", early / 16}}, kTarget);
      samples = samples.subspan(static_cast<std::size_t>(early));
    }
    return samples;
  }

  void check_channel_health(MeetingChannel ch, const ChannelEvent& ev) {
    const auto c = idx(ch);
    // Counted from the audio received, so it stands still while the channel delivers no chunks.
    const std::uint64_t now_ch = position(ch);
    const auto name = channel_text(ch);
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, ChannelEvent::DeviceChanged>) {
            log::info("the audio device changed mid-meeting; resuming",
                      {{"correlation_id", corr()}, {"channel", name}, {"device", e.device}}, kTarget);
            // Marks a moment, not a stretch. Its kind is not left out when short, so the zero
            // length does not lose it.
            record_gap(ch, MeetingIssueKind::device_changed, now_ch, now_ch);
            send_decode({DecodeCommand::Kind::replace_stream, ch, 0, nullptr});
          } else if constexpr (std::is_same_v<E, ChannelEvent::WrongOutput>) {
            log::warn("the audio is on an output this channel is not capturing",
                      {{"correlation_id", corr()}, {"channel", name}, {"playing_on", e.playing_on}}, kTarget);
            offer_problem(fmt::format("The call is playing on {}. That side is not being recorded.", e.playing_on),
                          e.playing_on, "wrong-output");
          } else if constexpr (std::is_same_v<E, ChannelEvent::Interrupted>) {
            // The file stays open and no gap is recorded here: the chunks marked lost build up the
            // span that becomes the gap.
            log::warn("a meeting channel was lost",
                      {{"correlation_id", corr()}, {"channel", name}, {"reason", e.reason}}, kTarget);
            // What was said so far on the channel is an utterance of its own.
            if (utterance[c]) {
              utterance[c].reset();
              send_decode({DecodeCommand::Kind::end_utterance, ch, 0, nullptr});
            }
            const bool mic = ch == MeetingChannel::mic;
            offer_problem(mic ? "The microphone stopped recording. The meeting goes on, and the microphone is "
                                "recorded again as soon as it is back."
                              : "This computer's audio stopped recording. The meeting goes on, and it is recorded "
                                "again as soon as it is back.",
                          std::string(mic ? "mic" : "system"), "channel-lost");
          } else if constexpr (std::is_same_v<E, ChannelEvent::Restored>) {
            log::info("a meeting channel is back",
                      {{"correlation_id", corr()}, {"channel", name}, {"device", e.device}}, kTarget);
            // Starts a new stream so that speech before and after the break is not decoded as one.
            // The gap itself is closed by the next chunk that is not marked lost.
            send_decode({DecodeCommand::Kind::replace_stream, ch, 0, nullptr});
            const bool mic = ch == MeetingChannel::mic;
            offer_problem(mic ? fmt::format("The microphone is recording again ({}).", e.device)
                              : fmt::format("This computer's audio is recording again ({}).", e.device),
                          std::string(mic ? "mic" : "system"), "channel-back");
          } else if constexpr (std::is_same_v<E, ChannelEvent::Lost>) {
            log::warn("a meeting channel was lost",
                      {{"correlation_id", corr()}, {"channel", name}, {"reason", e.reason}}, kTarget);
            // Unlike an interruption, this finishes the channel's file at once.
            close_meeting_channel(ch);
          } else {
            // The remaining kind of event reports silence. Reports up to 1000 ms apart are one
            // run: after 1000 and 2000, one at 3100 starts a new run. The pending gap is emitted
            // first, or record_gap would join both runs and the sound between them.
            if (!silence_last[c] || now_ch > *silence_last[c] + 1000) {
              if (pending_gap && pending_gap->kind == MeetingIssueKind::silent_channel && pending_gap->channel == ch)
                emit_gap(*std::exchange(pending_gap, std::nullopt));
              silence_start[c] = now_ch;
            }
            silence_last[c] = now_ch;
            record_gap(ch, MeetingIssueKind::silent_channel, now_ch, now_ch);
            const std::uint64_t since = *silence_start[c];
            // Told only if the channel has had no sound at all so far, since a person who simply
            // stops talking is no problem.
            if (!silence_reported[c] && !heard[c] && now_ch - std::min(now_ch, since) >= kSilenceProblemMs) {
              silence_reported[c] = true;
              log::warn("a meeting channel is producing exact digital silence",
                        {{"correlation_id", corr()}, {"channel", name}, {"for_ms", now_ch - since}}, kTarget);
              const bool mic = ch == MeetingChannel::mic;
              offer_problem(mic ? "Your microphone is silent." : "This computer is silent.",
                            std::string(mic ? "mic" : "system"), "silent-channel");
            }
          }
        },
        ev.value);
    flags.progress->fetch_add(1, std::memory_order_relaxed);
  }

  void handle_video_event(const VideoEvent& ev) {
    const auto& clk = time ? *time : system_clock();
    // Video events carry no samples, so they are placed by the clock and not by a channel's
    // position.
    const std::uint64_t t = clock.elapsed_ms(clk.now());
    // Picked by the index of the event's variant, so the order must match the alternatives of
    // VideoEvent.
    static constexpr MeetingIssueKind kinds[] = {MeetingIssueKind::video_source_lost, MeetingIssueKind::video_resized,
                                                 MeetingIssueKind::video_behind, MeetingIssueKind::video_disk_full};
    record_gap(MeetingChannel::none, kinds[ev.value.index()], t, t);
  }

  // Can be reached more than once for a channel: when it is lost, when its input closes and at the
  // end. The emptied slot makes later calls do nothing, so the decoder gets one close per channel
  // that had a file.
  void close_meeting_channel(MeetingChannel ch) {
    auto& slot = wav[idx(ch)];
    if (!slot) return;
    auto file = std::move(*slot);
    slot.reset();
    if (auto r = finish_channel_wav(file); !r)
      log::warn("could not finalise a channel's audio file",
                {{"correlation_id", corr()}, {"channel", channel_text(ch)}, {"error", r.error().message()}}, kTarget);
    // Comes after the finish, so that audio lost while finishing is told too.
    note_lost_audio(ch, file);
    // a closed queue means the decode thread has already ended.
    (void)commands.send(DecodeCommand{DecodeCommand::Kind::close, ch, 0, nullptr});
  }

  // The order matters: the pause, the closing files and the lost spans can each still add a gap,
  // so the pending one is flushed after them, and the count of dropped gaps is complete only then.
  void end_steps() {
    if (pause_start) {
      const auto start = *std::exchange(pause_start, std::nullopt);
      record_gap(MeetingChannel::none, MeetingIssueKind::paused, start, now());
    }
    close_meeting_channel(MeetingChannel::mic);
    close_meeting_channel(MeetingChannel::system);
    end_lost_span(MeetingChannel::mic);
    end_lost_span(MeetingChannel::system);
    if (pending_gap) emit_gap(*std::exchange(pending_gap, std::nullopt));
    if (gaps_dropped != 0)
      // a closed pump means the session is ending: nobody is left to record the gaps for.
      (void)pump.send(PumpMessage{
          PumpMessage::Gap{SessionGap{fmt::format("{} further gaps were not recorded individually", gaps_dropped), 0, 0,
                                      MeetingChannel::none, MeetingIssueKind::transcription_unavailable}}});
    log::info("meeting capture finished", {{"correlation_id", corr()}, {"duration_ms", now()}, {"gaps", gaps_sent}},
              kTarget);
    // The recorded length: the decode worker's progress ends where the last speech did, and a meeting
    // without speech would be stored as lasting nothing.
    (void)pump.send(PumpMessage{PumpMessage::Progress{now()}});
  }
};

void meeting_recording_worker(MeetingSession state, MeetingSessionInputs inputs) {
  // The inputs in their fixed order; each leaves the set when it closes.
  enum Slot { mic_audio, mic_events, sys_audio, sys_events, screen };
  // The two microphone inputs are required; the others take part only if they were given.
  std::array<bool, 5> open{true, true, inputs.system_audio.has_value(), inputs.system_events.has_value(),
                           inputs.screen_events.has_value()};
  // Called for open slots only, which is what makes reading the optional inputs valid.
  auto base = [&](int s) -> chan::detail::ChannelBase* {
    switch (s) {
      case mic_audio:
        return inputs.mic_audio.base();
      case mic_events:
        return inputs.mic_events.base();
      case sys_audio:
        return inputs.system_audio->base();
      case sys_events:
        return inputs.system_events->base();
      default:
        return inputs.screen_events->base();
    }
  };
  for (;;) {
    // Built anew each turn without the closed inputs, so a position in the set is not a slot
    // number. With mic_events closed and the rest open, slots is {0, 2, 3, 4} and position 1 means
    // sys_audio.
    std::vector<chan::detail::ChannelBase*> set;
    std::vector<int> slots;
    for (int s = 0; s < 5; ++s)
      if (open[static_cast<std::size_t>(s)]) {
        set.push_back(base(s));
        slots.push_back(s);
      }
    // The one way out of the loop: the session ends when its inputs have closed, not by a flag.
    if (set.empty()) break;
    std::optional<std::size_t> ready;
    // The hour has no meaning of its own; when it runs out, the wait starts again.
    while (!(ready = chan::select_until(set, system_clock().now() + std::chrono::hours(1)))) {
    }
    const int s = slots[*ready];
    auto audio = [&](const chan::Receiver<MeetingAudioChunk>& rx, MeetingChannel ch) {
      auto m = rx.try_recv();
      if (m) {
        state.handle_channel_audio(ch, *m);
      } else if (m.error() == chan::RecvError::disconnected) {
        // A closed audio input finishes the channel's file, whereas a closed event input only
        // leaves the set.
        state.close_meeting_channel(ch);
        open[static_cast<std::size_t>(s)] = false;
      }
    };
    auto events = [&](const chan::Receiver<ChannelEvent>& rx, MeetingChannel ch) {
      auto m = rx.try_recv();
      if (m) {
        state.check_channel_health(ch, *m);
      } else if (m.error() == chan::RecvError::disconnected) {
        open[static_cast<std::size_t>(s)] = false;
      }
    };
    switch (s) {
      case mic_audio:
        audio(inputs.mic_audio, MeetingChannel::mic);
        break;
      case mic_events:
        events(inputs.mic_events, MeetingChannel::mic);
        break;
      case sys_audio:
        audio(*inputs.system_audio, MeetingChannel::system);
        break;
      case sys_events:
        events(*inputs.system_events, MeetingChannel::system);
        break;
      default: {
        auto m = inputs.screen_events->try_recv();
        if (m) {
          state.handle_video_event(*m);
        } else if (m.error() == chan::RecvError::disconnected) {
          open[screen] = false;
        }
      }
    }
  }
  state.end_steps();
  // Dropping the state closes the command channel (the decode worker drains and ends) and this
  // worker's side of the pump channel.
}

}  // namespace

// Hours appear only from 3600 seconds on: 3725000 ms gives "1:02:05", 754000 ms gives "12:34".
// Parts of a second are cut off, not rounded.
std::string meeting_clock_text(std::uint64_t ms) {
  const std::uint64_t secs = ms / 1000;
  if (secs >= 3600) return fmt::format("{}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
  return fmt::format("{:02}:{:02}", secs / 60, secs % 60);
}

std::string_view channel_text(MeetingChannel c) {
  switch (c) {
    case MeetingChannel::mic:
      return "mic";
    case MeetingChannel::system:
      return "system";
    default:
      return "";
  }
}
// Anything but the microphone counts as the other side, MeetingChannel::none included.
std::string_view speaker_text(MeetingChannel c) { return c == MeetingChannel::mic ? "you" : "them"; }
std::string_view issue_text(MeetingIssueKind k) { return kIssues[static_cast<std::size_t>(k)].text; }
bool issue_audio_missing(MeetingIssueKind k) { return kIssues[static_cast<std::size_t>(k)].audio_missing; }
bool issue_dropped_when_short(MeetingIssueKind k) { return kIssues[static_cast<std::size_t>(k)].short_dropped; }

// Copies of the flags share the same two atomics, so a pause set through one copy is seen by the
// recording thread.
SessionFlags new_session_flags() {
  return {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<std::uint64_t>>(0)};
}

std::string MeetingSessionError::message() const {
  return kind_ == Kind::storage ? "the meeting could not be written to disk: " + text_
                                : "the speech engine could not start: " + text_;
}

MeetingEngine meeting_engine_for(std::shared_ptr<const stt::LoadedSpeechModel> model) {
  MeetingEngine e;
  // Both functions hold the model by shared pointer, so it stays loaded as long as the engine or a
  // copy of it exists.
  e.open_transcriber = [model] { return stt::open_channel_stream(model->engine); };
  e.make_gate = [model] {
    return model->runtime ? stt::create_vad_gate(model->runtime, model->vad_model, stt::kMeetingVadSettings)
                          : stt::create_vad_gate(model->vad_model, stt::kMeetingVadSettings);
  };
  return e;
}

std::expected<chan::Receiver<PumpMessage>, MeetingSessionError> start_meeting_session(MeetingSessionInputs inputs,
                                                                                      MeetingSessionConfig config,
                                                                                      ThreadGroup& threads) {
  const bool with_system = inputs.system_audio.has_value();
  MeetingSession state;
  // Files and transcribers are opened before a thread is started, so these failures can simply
  // return with nothing to stop.
  auto mic = open_channel_wav(config.audio_dir, MeetingChannel::mic, config.max_channel_data_bytes);
  if (!mic) return std::unexpected(MeetingSessionError::storage(mic.error().message()));
  state.wav[0] = std::move(*mic);
  if (with_system) {
    auto sys = open_channel_wav(config.audio_dir, MeetingChannel::system, config.max_channel_data_bytes);
    if (!sys) return std::unexpected(MeetingSessionError::storage(sys.error().message()));
    state.wav[1] = std::move(*sys);
  }
  std::vector<std::pair<MeetingChannel, stt::ChannelStream>> transcribers;
  for (auto ch : {MeetingChannel::mic, MeetingChannel::system}) {
    if (ch == MeetingChannel::system && !with_system) break;
    auto t = config.engine.open_transcriber();
    if (!t) return std::unexpected(MeetingSessionError::engine(t.error().message()));
    transcribers.emplace_back(ch, std::move(*t));
  }
  auto [cmd_tx, cmd_rx] = chan::bounded<DecodeCommand>(kDecodeCommandCapacity);
  auto [pump_tx, pump_rx] = chan::bounded<PumpMessage>(kPumpCapacity);

  // The pump sender is copied here and moved into the session further down, so the caller's
  // receiver sees the channel close only when both workers have let go of theirs.
  DecodeWorkerInputs dw{pump_tx, std::move(cmd_rx), std::move(transcribers), config.correlation_id,
                        config.decode_thread_setup};
  // Held by a shared pointer so that the thread's function stays copyable although the inputs can
  // only be moved.
  auto dw_box = std::make_shared<DecodeWorkerInputs>(std::move(dw));
  auto decode = threads.start("kivo-meeting-decode", [dw_box] { meeting_decode_worker(std::move(*dw_box)); });
  if (!decode)
    return std::unexpected(MeetingSessionError::storage("cannot spawn the decode worker: " + decode.error().message()));

  state.gates[0] = config.engine.make_gate();
  state.gates[1] = config.engine.make_gate();
  // The session holds the only command sender; the decode worker ends once it is gone.
  state.commands = std::move(cmd_tx);
  state.pump = std::move(pump_tx);
  state.correlation_id = config.correlation_id;
  state.clock = config.clock;
  state.time = config.time;
  state.flags = config.flags;
  state.align = config.align_channel_starts;
  auto box = std::make_shared<std::pair<MeetingSession, MeetingSessionInputs>>(std::move(state), std::move(inputs));
  auto worker = threads.start("kivo-meeting", [box]() mutable {
    // Moved onto the thread's own stack and the box let go, so the senders close when the worker
    // returns and not when the thread's function object is destroyed.
    auto [s, in] = std::move(*box);
    box.reset();
    meeting_recording_worker(std::move(s), std::move(in));
  });
  if (!worker) {
    box.reset();  // drops the command sender: the decode worker ends
    return std::unexpected(MeetingSessionError::storage("cannot spawn the session: " + worker.error().message()));
  }
  // The move has to be written out, because a structured binding is not moved implicitly on
  // return.
  return std::move(pump_rx);
}

}  // namespace kivo::meeting
