#include "kivo/meeting/pump.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/sizes.hpp"
#include "kivo/meeting/recording.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/store/paths.hpp"

namespace kivo::meeting {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting";

std::int64_t non_negative(std::int64_t v) { return v < 0 ? 0 : v; }
std::int64_t as_signed(std::uint64_t v) {
  return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// Once there is room again (a disk freed mid-meeting) the gaps the database refused go into the
// meeting's record after all; those it still refuses stay for the next try.
void store_refused_gaps(const store::StoreHandle& store, std::int64_t id, std::vector<store::NewMeetingGap>& gaps) {
  if (gaps.empty()) return;
  auto db = store.lock();
  std::erase_if(gaps, [&](const store::NewMeetingGap& g) { return store::insert_meeting_gap(*db, id, g).has_value(); });
}

}  // namespace

void run_meeting_pump(PumpContext ctx) {
  const auto id = ctx.finish.meeting_id;
  auto& host = *ctx.finish.host;
  auto& rec = *ctx.finish.recorder;
  std::uint64_t segments = 0, gaps = 0, recorded_ms = 0, unsaved = 0, unsaved_gaps = 0;
  // What the database refused to keep is said on the live page and in the inbox.
  const auto say_not_saved = [&](const std::string& message) {
    emit_meeting_event(host, kMeetingProblemEvent, MeetingProblem{id, "not-saved", message, std::nullopt});
    host.post_meeting_notification(id, "Recording problem", message);
  };

  // Gaps the database refused, tried again with each later message and at the end.
  std::vector<store::NewMeetingGap> unstored_gaps;
  const auto store_unstored_gaps = [&] { store_refused_gaps(ctx.finish.store, id, unstored_gaps); };

  for (;;) {
    auto next = ctx.rx.recv();
    if (!next) break;
    store_unstored_gaps();
    std::visit(
        [&](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, PumpMessage::Partial>) {
            emit_meeting_event(
                host, kMeetingTranscriptEvent,
                LiveTranscriptLine{id, 0, std::string(speaker_text(m.channel)), m.text, "partial", 0, 0});
          } else if constexpr (std::is_same_v<M, PumpMessage::Segment>) {
            const auto& s = m.segment;
            store::NewMeetingSegment row{std::string(channel_text(s.channel)), std::string(speaker_text(s.speaker)),
                                         s.text, non_negative(s.start_ms), non_negative(s.end_ms)};
            std::int64_t segment_id = 0;
            std::optional<std::string> failure;
            // One more try: a refusal can be passing (the disk had a moment of no room); a line
            // that still cannot be stored is shown as not saved, never as final.
            for (int attempt = 0; attempt < 2 && segment_id == 0; ++attempt) {
              auto db = ctx.finish.store.lock();
              auto r = store::insert_meeting_segment(*db, id, row);
              if (r) {
                segment_id = *r;
                failure.reset();
              } else {
                failure = r.error().message();
              }
            }
            if (failure) {
              ++unsaved;
              log::error("a meeting segment could not be written", {{"meeting", id}, {"error", *failure}}, kTarget);
            }
            if (s.end_ms > 0) recorded_ms = std::max(recorded_ms, static_cast<std::uint64_t>(s.end_ms));
            emit_meeting_event(host, kMeetingTranscriptEvent,
                               LiveTranscriptLine{id, segment_id, std::string(speaker_text(s.speaker)), s.text,
                                                  failure ? "not-saved" : "final", s.start_ms, s.end_ms});
            if (failure && unsaved == 1) {
              // Said once on the live page and in the inbox; each later line carries its own mark.
              say_not_saved("a transcript line could not be saved: " + *failure);
            }
            ++segments;
          } else if constexpr (std::is_same_v<M, PumpMessage::Gap>) {
            const auto& g = m.gap;
            const auto channel = g.channel == MeetingChannel::none
                                     ? std::optional<std::string>{}
                                     : std::optional<std::string>(std::string(channel_text(g.channel)));
            const store::NewMeetingGap row{
                std::string(issue_text(g.kind)), channel, as_signed(g.start_ms), as_signed(g.end_ms), g.detail,
                issue_audio_missing(g.kind)};
            std::optional<std::string> failure;
            // As with a transcript line: one more try, and a gap that still cannot be stored is said on
            // the live page, since the meeting's list will not show it afterwards.
            for (int attempt = 0; attempt < 2; ++attempt) {
              auto db = ctx.finish.store.lock();
              auto r = store::insert_meeting_gap(*db, id, row);
              if (r) {
                failure.reset();
                break;
              }
              failure = r.error().message();
            }
            if (failure) {
              ++unsaved_gaps;
              unstored_gaps.push_back(row);
              log::error("a meeting gap could not be written", {{"meeting", id}, {"error", *failure}}, kTarget);
            }
            emit_meeting_event(host, kMeetingGapEvent,
                               store::MeetingGap{id, row.channel, row.reason, row.audio_missing, row.start_ms,
                                                 row.end_ms, row.detail});
            ++gaps;
            if (failure && unsaved_gaps == 1) {
              say_not_saved("a gap in the recording could not be saved: " + *failure);
            }
          } else if constexpr (std::is_same_v<M, PumpMessage::Progress>) {
            recorded_ms = std::max(recorded_ms, m.ms);
          } else {
            if (m.kind == "not-transcribing")
              rec.live.with([](std::optional<LiveMeeting>& live) {
                if (live) live->info.transcription = Transcription::none;
              });
            emit_meeting_event(host, kMeetingProblemEvent, MeetingProblem{id, m.kind, m.message, m.detail});
            // A channel that records again is no problem: the inbox files it apart.
            host.post_meeting_notification(id, m.kind == "channel-back" ? "Recording recovered" : "Recording problem",
                                           m.message);
            // Audio that cannot be written now is tried again at the next flush: the meeting goes on.
            emit_meeting_state(host, rec);
          }
        },
        next->value);
    rec.live.with([&](std::optional<LiveMeeting>& live) {
      if (live) {
        live->info.recorded_ms = recorded_ms;
        live->info.segments = segments;
        live->info.gaps = gaps;
      }
    });
  }
  store_unstored_gaps();
  if (!unstored_gaps.empty())
    log::error("meeting gaps could not be written before the meeting ended",
               {{"meeting", id}, {"gaps", unstored_gaps.size()}}, kTarget);
  finish_meeting_recording(ctx.finish, recorded_ms);
}

void spawn_meeting_pump(PumpContext ctx) {
  auto box = std::make_shared<PumpContext>(std::move(ctx));
  auto& threads = box->finish.recorder->threads;
  auto t = threads.start("kivo-meeting-pump", [box]() mutable {
    auto c = std::move(*box);
    box.reset();
    run_meeting_pump(std::move(c));
  });
  if (t) return;
  log::error("the meeting pump thread could not be spawned; closing the meeting immediately",
             {{"meeting", box->finish.meeting_id}, {"error", t.error().message()}}, kTarget);
  box->finish.recorder->live.with([](std::optional<LiveMeeting>& live) {
    if (live) live->stop.cancel();
  });
  auto c = std::move(*box);
  c.rx = {};  // the session's later sends find the channel closed
  finish_meeting_recording(c.finish, 0);
}

namespace {

// The screen recorder of the meeting, if it had one, stopped; what it recorded.
std::optional<ScreenRecording> stop_screen_recorder(const FinishContext& ctx) {
  const auto id = ctx.meeting_id;
  std::optional<ScreenRecording> screen;
  if (ctx.screen_slot) {
    auto recorder = ctx.screen_slot->recorder.with([](std::unique_ptr<ScreenRecorder>& r) { return std::move(r); });
    if (recorder) {
      auto r = recorder->stop();
      if (r) {
        log::info("screen recording finished",
                  {{"meeting", id},
                   {"parts", r->parts},
                   {"frames", r->frames},
                   {"dropped", r->dropped},
                   {"slate", r->slate},
                   {"hardware", r->hardware}},
                  kTarget);
        screen = *r;
      } else {
        log::warn("the screen recorder did not stop cleanly", {{"meeting", id}, {"error", r.error()}}, kTarget);
      }
    }
  }
  return screen;
}

// The meeting row's folders, as stored and as resolved under the data folder.
struct MeetingFolders {
  std::optional<std::string> audio_text, video_text;
  std::optional<fs::path> audio_dir, video_dir;
};

MeetingFolders meeting_folders(const FinishContext& ctx) {
  MeetingFolders f;
  {
    auto db = ctx.store.lock();
    auto row = store::get_meeting(*db, ctx.meeting_id);
    if (row && *row) {
      f.audio_text = (*row)->audio_dir;
      f.video_text = (*row)->video_dir;
    }
  }
  if (f.audio_text) f.audio_dir = store::resolve_stored_path(ctx.data_dir, *f.audio_text);
  if (f.video_text) f.video_dir = store::resolve_stored_path(ctx.data_dir, *f.video_text);
  return f;
}

// The stereo copy of the two channels; whether it was written (a failure is added to `failures`).
bool compose_stereo_copy(std::int64_t id, const std::optional<fs::path>& audio_dir,
                         std::vector<std::string>& failures) {
  bool composed = false;
  if (audio_dir) {
    auto r = compose_stereo_recording(*audio_dir);
    if (!r) {
      log::warn("could not compose the stereo copy", {{"meeting", id}, {"error", r.error().message()}}, kTarget);
      failures.push_back("the stereo copy could not be written (" + r.error().message() +
                         "); the channel files are kept");
    } else if (*r) {
      composed = true;
      log::info("composed the stereo copy", {{"meeting", id}, {"file", **r}}, kTarget);
    }
  }
  return composed;
}

// The watchable copy of the screen video with the stereo sound; its stored path when one was made.
std::optional<std::string> compose_review_video(const FinishContext& ctx, const MeetingFolders& f) {
  const auto id = ctx.meeting_id;
  const auto& audio_dir = f.audio_dir;
  const auto& video_dir = f.video_dir;
  const auto& video_text = f.video_text;
  std::optional<std::string> review_file;
  if (video_dir && audio_dir && ctx.write_review) {
    auto r = ctx.write_review(*video_dir, *audio_dir / "recording.wav", *video_dir / "review.mp4");
    if (!r) {
      log::warn("could not compose the watchable copy", {{"meeting", id}, {"error", r.error()}}, kTarget);
    } else if (*r) {
      log::info("composed the watchable copy",
                {{"meeting", id}, {"parts", (*r)->parts}, {"audio_native_rate", (*r)->audio_native_rate}}, kTarget);
      review_file = *video_text + "/review.mp4";
    }
  }
  return review_file;
}

// The per-channel files, deleted once the stereo copy holds them (unless the user keeps them).
void delete_channel_files(std::int64_t id, const fs::path& audio_dir) {
  for (const char* name : {"mic.wav", "system.wav"}) {
    std::error_code ec;
    const auto p = audio_dir / name;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
      log::warn("could not delete a per-channel recording", {{"meeting", id}, {"path", p}, {"error", ec.message()}},
                kTarget);
  }
  log::info("the separate channels were deleted at close; the playable copy is kept", {{"meeting", id}}, kTarget);
}

// The mark that tells the next start this meeting ended (see kEndedMarkName).
void leave_ended_mark(std::int64_t id, const fs::path& audio_dir) {
  const auto p = audio_dir / kEndedMarkName;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    log::warn("could not mark the meeting as ended; the next start takes it for an interrupted one",
              {{"meeting", id}, {"path", p}, {"error", std::generic_category().message(errno)}}, kTarget);
    return;
  }
  ::close(fd);
}

// The folders' sizes and the video's figures stored, and the row marked finished; the store's error
// when either write failed.
std::optional<std::string> store_finished_meeting(const FinishContext& ctx, const MeetingFolders& f,
                                                  const std::optional<ScreenRecording>& screen,
                                                  const std::optional<std::string>& review_file,
                                                  std::uint64_t recorded_ms) {
  const auto id = ctx.meeting_id;
  store::MeetingMediaSummary media;
  media.audio_bytes = sum_folder_bytes(f.audio_dir);
  media.video_dir = f.video_text;
  media.video_bytes = sum_folder_bytes(f.video_dir);
  if (screen) {
    media.video_segment_secs = screen->segment_secs;
    media.video_fps = screen->fps;
    media.video_width = screen->width;
    media.video_height = screen->height;
    media.video_hardware = screen->hardware;
  }
  media.review_file = review_file;
  std::optional<std::string> unsaved_row;
  {
    auto db = ctx.store.lock();
    if (auto r = store::store_meeting_media(*db, id, media); !r) unsaved_row = r.error().message();
    if (auto r = store::mark_meeting_finished(*db, id, as_signed(recorded_ms)); !r) unsaved_row = r.error().message();
  }
  return unsaved_row;
}

// Each failure of the finish as a meeting problem on the page and in the inbox.
void report_finish_failures(const FinishContext& ctx, const std::vector<std::string>& failures) {
  for (const auto& f : failures) {
    emit_meeting_event(*ctx.host, kMeetingProblemEvent,
                       MeetingProblem{ctx.meeting_id, "not-finished", f, std::nullopt});
    ctx.host->post_meeting_notification(ctx.meeting_id, "Recording problem", f);
  }
}

// The automatic follow-up jobs (the readable transcript, the notes) and the graph's reading of the
// transcript, each as the settings ask and as far as a transcript and a model are there.
void queue_follow_up_work(const FinishContext& ctx) {
  const auto id = ctx.meeting_id;
  const auto s = ctx.host->follow_up_settings();
  bool has_transcript = false;
  {
    auto db = ctx.store.lock();
    auto segs = store::list_meeting_segments(*db, id);
    has_transcript = segs && !segs->empty();
  }
  const bool model = ctx.host->language_model_installed();
  if (!s.notes_auto && has_transcript && !s.graph_reads_outlines) ctx.host->queue_graph_source(id);
  auto job = [&](std::string_view kind, bool wanted) {
    std::string_view reason;
    if (!wanted) {
      reason = "auto-generate is off";
    } else if (!has_transcript) {
      reason = "meeting has no transcript; notes skipped";
    } else if (!model) {
      reason = "notes model not installed; the Outline tab offers it";
    }
    if (!reason.empty()) {
      log::debug("auto job skipped", {{"reason", reason}, {"meeting_id", id}, {"kind", kind}}, kTarget);
      return;
    }
    if (auto refused = ctx.host->enqueue_meeting_job(id, kind))
      log::info("auto job not queued", {{"code", *refused}, {"kind", kind}}, kTarget);
  };
  job("polish", s.polish_auto);
  job("notes", s.notes_auto || s.graph_reads_outlines);
}

}  // namespace

void finish_meeting_recording(const FinishContext& ctx, std::uint64_t recorded_ms) {
  const auto id = ctx.meeting_id;
  const auto screen = stop_screen_recorder(ctx);
  const auto folders = meeting_folders(ctx);
  std::vector<std::string> failures;
  const bool composed = compose_stereo_copy(id, folders.audio_dir, failures);
  const auto review_file = compose_review_video(ctx, folders);
  if (composed && !ctx.keep_audio && folders.audio_dir) delete_channel_files(id, *folders.audio_dir);
  const auto unsaved_row = store_finished_meeting(ctx, folders, screen, review_file, recorded_ms);
  // Before the meeting is let go: whoever sees it gone finds the mark.
  if (unsaved_row && folders.audio_dir) leave_ended_mark(id, *folders.audio_dir);
  // The recorder lets the meeting go.
  ctx.recorder->live.with([&](std::optional<LiveMeeting>& live) {
    if (live && live->live_meeting_id == id) live.reset();
  });
  emit_meeting_state(*ctx.host, *ctx.recorder);
  if (unsaved_row) {
    // The row may still say "recording": the next start finishes it from the files on disk.
    log::error("the meeting could not be marked finished; the next start repairs it from its files",
               {{"meeting", id}, {"duration_ms", recorded_ms}, {"error", *unsaved_row}}, kTarget);
    failures.push_back("the meeting could not be marked finished (" + *unsaved_row +
                       "); it is repaired when Kivo next starts");
  } else {
    log::info("meeting recording finished", {{"meeting", id}, {"duration_ms", recorded_ms}}, kTarget);
  }
  report_finish_failures(ctx, failures);
  queue_follow_up_work(ctx);
}

}  // namespace kivo::meeting
