#pragma once
// The pump `kivo-meeting-pump`: the one reader of a meeting's pump channel. It stores final segments
// and gaps, emits `kivo://meeting-transcript`, `kivo://meeting-gap` and `kivo://meeting-problem`,
// posts problems as notifications, keeps the live meeting's counters, and when the channel closes
// runs the finish: screen stop, `recording.wav`, channel files, media figures, the row finished, the
// live meeting removed, the follow-up jobs queued.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kivo/meeting/recorder.hpp"
#include "kivo/meeting/session.hpp"
#include "kivo/store/database.hpp"

namespace kivo::meeting {

// The review video of a screen recording (made by the screen recorder's side): given the screen
// folder, the stereo recording and the review file to write; the parts joined and whether the audio
// kept its native rate, nothing when nothing was written, or an error text.
struct ReviewSummary {
  std::uint64_t parts = 0;
  bool audio_native_rate = false;
};
using ReviewWriter = std::function<std::expected<std::optional<ReviewSummary>, std::string>(
    const std::filesystem::path& screen_dir, const std::filesystem::path& recording_wav,
    const std::filesystem::path& review_file)>;

struct FinishContext {
  std::shared_ptr<MeetingHost> host;
  store::StoreHandle store;
  std::shared_ptr<MeetingRecorder> recorder;
  std::filesystem::path data_dir;
  bool keep_audio = false;
  std::int64_t meeting_id = 0;
  std::shared_ptr<ScreenSlot> screen_slot;
  ReviewWriter write_review;  // empty: no review video is made
};

struct PumpContext {
  FinishContext finish;
  chan::Receiver<PumpMessage> rx;
};

// Starts `kivo-meeting-pump`, kept by the recorder of `ctx.finish`. When the thread cannot start, the meeting is closed
// at once on the calling thread: its stop flag raised and the finish run with recorded_ms 0.
void spawn_meeting_pump(PumpContext ctx);
// The thread body (public for tests).
void run_meeting_pump(PumpContext ctx);
void finish_meeting_recording(const FinishContext& ctx, std::uint64_t recorded_ms);

}  // namespace kivo::meeting
