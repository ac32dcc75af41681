// The decode worker `kivo-meeting-decode`: one recognizer stream per channel, partials without
// waiting, final segments and the last progress waiting for room on the pump channel.
#include <algorithm>
#include <array>

#include "kivo/core/log.hpp"
#include "kivo/meeting/session.hpp"

namespace kivo::meeting {

namespace {

constexpr std::string_view kTarget = "kivo_meeting::decode";
constexpr std::uint32_t kProblemAfterFailures = 3;

}  // namespace

void meeting_decode_worker(DecodeWorkerInputs in) {
  const auto [priority_raised, throttling_disabled] = in.setup ? in.setup() : std::pair<bool, bool>{false, false};
  const std::string_view corr = in.correlation_id;
  log::info(
      "meeting decode thread started",
      {{"correlation_id", corr}, {"priority_raised", priority_raised}, {"throttling_disabled", throttling_disabled}},
      kTarget);
  std::vector<MeetingChannel> active;
  for (auto& [ch, t] : in.transcribers) active.push_back(ch);
  std::array<std::optional<std::uint64_t>, 2> utterance_start;
  std::array<std::uint64_t, 2> last_chunk_end{0, 0};
  std::array<std::uint32_t, 2> failures{0, 0};
  bool problem_reported = false;

  auto transcriber = [&](MeetingChannel ch) -> stt::ChannelStream* {
    for (auto& [c, t] : in.transcribers)
      if (c == ch) return &t;
    return nullptr;
  };
  auto slot = [](MeetingChannel ch) { return static_cast<std::size_t>(ch) & 1; };

  auto close_segment = [&](MeetingChannel ch, const stt::SpeechResult<std::optional<std::string>>& result) {
    const auto start = utterance_start[slot(ch)].value_or(0);
    utterance_start[slot(ch)].reset();
    if (!result) {
      log::warn("a meeting segment could not be closed",
                {{"channel", channel_text(ch)}, {"error", result.error().message()}}, kTarget);
      return;
    }
    if (!*result) return;
    FinalSegment seg{**result, static_cast<std::int64_t>(start), static_cast<std::int64_t>(last_chunk_end[slot(ch)]),
                     ch, ch};
    // a closed pump means the session is ending: nobody is left to store the segment.
    (void)in.pump.send(PumpMessage{PumpMessage::Segment{std::move(seg)}});
  };

  for (;;) {
    auto next = in.commands.recv();
    if (!next) break;
    DecodeCommand cmd = std::move(*next);
    const auto ch = cmd.channel;
    if (ch == MeetingChannel::none) continue;
    auto* t = transcriber(ch);
    bool finished = false;
    switch (cmd.kind) {
      case DecodeCommand::Kind::audio: {
        const std::size_t n = cmd.samples ? cmd.samples->size() : 0;
        if (!utterance_start[slot(ch)]) utterance_start[slot(ch)] = cmd.at_ms;
        last_chunk_end[slot(ch)] = cmd.at_ms + n * 1000 / 16000;
        if (!t) break;
        auto r =
            stt::push_channel_audio(*t, cmd.samples ? std::span<const float>(*cmd.samples) : std::span<const float>());
        if (r) {
          failures[slot(ch)] = 0;
          // partials are advisory: a full pump drops one, the next replaces it.
          if (*r) (void)in.pump.try_send(PumpMessage{PumpMessage::Partial{(*r)->text, ch}});
        } else {
          log::warn("the recognizer failed on a meeting channel",
                    {{"correlation_id", corr}, {"channel", channel_text(ch)}, {"error", r.error().message()}}, kTarget);
          if (++failures[slot(ch)] >= kProblemAfterFailures && !problem_reported) {
            problem_reported = true;
            // problems are advisory: a full or closed pump drops one.
            (void)in.pump.try_send(PumpMessage{
                PumpMessage::Problem{"The speech model stopped producing text. Both channels are still recording.",
                                     std::nullopt, "not-transcribing"}});
          }
        }
        cmd.samples.reset();
        break;
      }
      case DecodeCommand::Kind::end_utterance:
        if (t) close_segment(ch, stt::commit_channel_segment(*t));
        break;
      case DecodeCommand::Kind::replace_stream:
        if (t) close_segment(ch, stt::replace_channel_stream(*t));
        break;
      case DecodeCommand::Kind::close: {
        if (t) {
          stt::SpeechResult<std::optional<std::string>> r = std::optional<std::string>{};
          if (!t->failed()) {
            r = stt::flush_channel_stream(*t);
            if (!r) t->set_failed(true);
          }
          close_segment(ch, r);
        }
        if (active.empty()) {
          finished = true;
          break;
        }
        const auto before = active.size();
        std::erase(active, ch);
        if (active.size() != before && active.empty()) finished = true;
        break;
      }
    }
    if (finished) break;
  }

  const std::uint64_t transcribed = std::max(last_chunk_end[0], last_chunk_end[1]);
  // a closed pump means the session is ending: nobody is left to read the progress.
  (void)in.pump.send(PumpMessage{PumpMessage::Progress{transcribed}});
  log::info("meeting decode thread finished", {{"correlation_id", corr}, {"duration_ms", transcribed}}, kTarget);
}

}  // namespace kivo::meeting
