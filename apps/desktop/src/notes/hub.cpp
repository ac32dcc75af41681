/*
 * Runs the language-model work for recorded meetings: the model's download, the written notes and
 * the readable ("polish") transcript. A job passes the checks of enqueue_meeting_job, waits in the
 * hub's queue and gets a row in the store; spawn_notes_job_thread takes the front entry and starts
 * a thread that holds the model lock while it works, then frees the job slot and starts the next
 * entry. Job slot, queue, install slot and the two statuses sit behind separate guards in the hub,
 * and threads share one cancel flag with whoever may stop them. The store is locked for short
 * stretches and released before the model runs. Each change of status is kept in the hub first and
 * then emitted to the pages.
 */
#include "notes/hub.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <utility>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/llm/engine.hpp"
#include "kivo/llm/model_check.hpp"
#include "kivo/store/meeting_jobs.hpp"
#include "kivo/store/meetings.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/stt/install.hpp"

namespace kivo::notes {

namespace {

constexpr std::string_view kTarget = "kivo_desktop_lib::meeting_notes";
// How often a waiting job looks again: the end of a recording or a cancel is noticed at the next
// wake, about a quarter of a second late at worst.
constexpr auto kRecordingPoll = std::chrono::milliseconds(250);

// For showing only: a path may hold bytes that are not valid UTF-8, and the status goes out as
// JSON text. Files are opened through the fs::path itself.
std::string path_text(const fs::path& p) { return to_valid_utf8(p.string()); }

// The fields are filled by position. Both the installer and the marker check go through this
// mapping, so the marker is checked against the same digest and file name that the install was
// given.
stt::ModelFileSpec file_spec(const llm::LanguageModelSpec& s) { return {s.id, s.file, s.url, s.sha256, s.size_bytes}; }

// Holds no state of its own, so one instance can serve every hub. The two model runs check the CPU
// and the file again at each call, because a status in the hub may be older than what is on the
// disk.
class BuiltinProvider final : public LanguageModelProvider {
 public:
  // Installed: the ready marker holds the pinned digest and the model file is there (a file removed
  // by hand leaves its marker behind).
  bool is_present(const fs::path& models, const llm::LanguageModelSpec& spec) override {
    // With an error code the check answers false for a file that cannot be examined, where the
    // plain overload would throw.
    std::error_code ec;
    return language_model_marker_valid(models, spec) &&
           fs::is_regular_file(llm::language_model_file_path(models, spec), ec);
  }
  stt::ModelResult<fs::path> install(const fs::path& models, const llm::LanguageModelSpec& spec,
                                     const stt::InstallProgress& progress, const CancelFlag& cancel) override {
    const std::string architecture = spec.architecture;
    // The last argument is a check on the model file by architecture and by its role as a
    // generation model. The architecture is captured as a copy, so the callback does not lean on
    // the caller's spec.
    return stt::install_model_file(models, file_spec(spec), cancel, progress, {}, [architecture](const fs::path& file) {
      return llm::refuse_model_file(file, architecture, llm::ModelRole::generation);
    });
  }
  llm::LlmResult<llm::NotesOutcome> write_notes(const fs::path& models, const llm::LanguageModelSpec& spec,
                                                std::vector<llm::NotesLine> lines, std::uint32_t threads,
                                                std::uint32_t batch_threads, const CancelFlag& cancel,
                                                const std::function<void(const llm::NotesProgress&)>& sink) override {
    const fs::path path = llm::language_model_file_path(models, spec);
    // A transcript of blank lines alone, such as "" and "  ", is turned away before the CPU and
    // the file are looked at, so it is reported as empty even where the model is missing.
    bool any_text = false;
    for (const auto& l : lines) any_text = any_text || !trim_unicode_space(l.text).empty();
    if (!any_text) return std::unexpected(llm::LlmError::empty_transcript());
    if (auto cpu = llm::check_cpu_features(); !cpu) return std::unexpected(cpu.error());
    std::error_code ec;
    // The file can vanish between the enqueue and this point. This error kind is the one on which
    // the job corrects the model status through restate_missing_model.
    if (!fs::is_regular_file(path, ec)) return std::unexpected(llm::LlmError::not_installed());
    llm::NotesRequest request{path, spec.architecture, std::move(lines), threads, batch_threads};
    return llm::write_meeting_notes(request, cancel, sink);
  }
  llm::LlmResult<llm::PolishOutcome> polish_transcript(const fs::path& models, const llm::LanguageModelSpec& spec,
                                                       std::vector<std::string> texts, std::uint32_t threads,
                                                       std::uint32_t batch_threads, const CancelFlag& cancel,
                                                       const std::function<void(llm::PolishEvent&&)>& sink) override {
    const fs::path path = llm::language_model_file_path(models, spec);
    if (auto cpu = llm::check_cpu_features(); !cpu) return std::unexpected(cpu.error());
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::unexpected(llm::LlmError::not_installed());
    llm::PolishRequest request{path, spec.architecture, std::move(texts), threads, batch_threads};
    return llm::run_transcript_polish(request, cancel, sink);
  }
};

// The base of each job status: part counts, the waiting mark and the message are left for the
// caller to set. The queue is read through its guard at the moment of the call, so callers build
// the status outside any queue.with block.
NotesJobStatus make_status(const LanguageModelHub& hub, std::string phase, std::optional<JobKind> kind,
                           std::optional<std::int64_t> meeting) {
  NotesJobStatus s;
  s.phase = std::move(phase);
  s.kind = kind ? std::string(job_kind_text(*kind)) : "none";
  s.meeting_id = meeting;
  s.queued = queued_meeting_ids(hub);
  return s;
}

NotesJobStatus idle_status(const LanguageModelHub& hub) { return make_status(hub, "idle", std::nullopt, std::nullopt); }

// The meeting's title for a notification body, or "A meeting".
std::string meeting_title_for(NotesHost& host, std::int64_t meeting_id) {
  // Takes the store's lock, so the caller must have let go of it. A failed read, a missing
  // meeting, no title and a title of spaces alone all end at the fallback below.
  auto db = host.store().lock();
  auto row = store::get_meeting(*db, meeting_id);
  if (row && *row && (*row)->title) {
    const auto t = trim_unicode_space(*(*row)->title);
    if (!t.empty()) return std::string(t);
  }
  return "A meeting";
}

// A model the status calls installed that a job finds gone is missing from then on, and the status
// says so (unless an install under way owns the status).
void restate_missing_model(NotesHost& host, LanguageModelHub& hub) {
  // A status that already says missing is left alone too, so a row of refused jobs sends the event
  // once and not each time.
  if (hub.install_slot.copy() || !hub.model_status.copy().installed) return;
  auto status = describe_model_status(hub, hub.models_dir.copy(), hub.selected_model.copy());
  if (!status.installed) emit_notes_model_status(host, hub, status);
}

// Copied whole into the job's thread. The shared pointers keep host and hub alive for as long as
// the job runs, and the cancel flag is a copy of the one in the hub's job slot: cancelling that
// one has to be seen here.
struct JobContext {
  SharedHost host;
  SharedHub hub;
  CancelFlag cancel;
  std::int64_t meeting_id = 0;
  JobKind kind = JobKind::notes;
};

// Part (or batch) k of n: while a meeting is recorded the model waits at this boundary.
void report_running(const JobContext& ctx, std::uint32_t k, std::uint32_t n) {
  // Called from inside the model's progress callback, so the model goes no further until this
  // returns. The status is built anew each time, which keeps its list of queued meetings current
  // during a long wait.
  auto running = [&](bool waiting) {
    auto s = make_status(*ctx.hub, "running", ctx.kind, ctx.meeting_id);
    s.chunk = k;
    s.of = n;
    s.waiting_for_recording = waiting;
    emit_notes_job_status(*ctx.host, *ctx.hub, s);
  };
  // Example: a recording that goes on for one second gives about four "waiting" statuses and then
  // a single plain one. A cancel also ends the wait; the plain status is still sent, and the
  // cancellation itself follows from the model's outcome.
  while (!ctx.cancel.is_cancelled() && ctx.host->meeting_live()) {
    running(true);
    ctx.host->clock().sleep_for(kRecordingPoll);
  }
  running(false);
}

void publish(const JobContext& ctx, std::string phase) {
  emit_notes_job_status(*ctx.host, *ctx.hub, make_status(*ctx.hub, std::move(phase), ctx.kind, ctx.meeting_id));
}

// The cancellation as it was stored: a row the store refused stays "running" until the next launch
// marks it cancelled, and the status says so.
void publish_cancelled(const JobContext& ctx, const store::StoreResult<void>& stored) {
  auto s = make_status(*ctx.hub, "cancelled", ctx.kind, ctx.meeting_id);
  if (!stored) {
    s.message = "the cancel could not be stored: " + stored.error().message();
    log::error("a cancelled meeting job could not be marked cancelled",
               {{"error", stored.error().message()}, {"meeting_id", ctx.meeting_id}}, kTarget);
  }
  emit_notes_job_status(*ctx.host, *ctx.hub, s);
}

// Only the part case can hold the model up, since it may wait for a recording. Merging and
// finishing are one phase to the pages.
void report_notes_progress(const JobContext& ctx, const llm::NotesProgress& p) {
  switch (p.kind) {
    case llm::NotesProgress::Kind::loading:
      publish(ctx, "loading");
      break;
    case llm::NotesProgress::Kind::part:
      report_running(ctx, static_cast<std::uint32_t>(p.index), static_cast<std::uint32_t>(p.of));
      break;
    case llm::NotesProgress::Kind::merging:
    case llm::NotesProgress::Kind::finishing:
      publish(ctx, "merging");
      break;
  }
}

// Measured on the steady clock, so a change of the system time during a long job does not distort
// the logged duration.
std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Works in three steps: start the row and copy the lines under the store's lock, run the model
// with the lock released, then lock again to store the result. Each early return has first
// published a final status, failed or cancelled, so that the pages are not left at "loading".
void run_notes(const JobContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  auto& hub = *ctx.hub;
  std::vector<llm::NotesLine> lines;
  bool readable = false;
  std::optional<std::string> read_error;
  {
    auto db = ctx.host->store().lock();
    // The row is there whatever happened at the enqueue, so the outcome always has a row to land in.
    store::StoreResult<void> started;
    // A row is added only when the read succeeded and found none. If the read itself failed,
    // started keeps its default, which counts as success, and the start below is tried anyway and
    // reports its own error.
    if (auto row = store::get_meeting_notes(*db, ctx.meeting_id); row && !*row)
      started = store::queue_meeting_notes_job(*db, ctx.meeting_id, "auto");
    if (started) started = store::start_meeting_notes_job(*db, ctx.meeting_id);
    auto segments = store::list_meeting_segments(*db, ctx.meeting_id);
    if (!started) {
      read_error = "the notes job could not be started: " + started.error().message();
    } else if (!segments) {
      read_error = segments.error().message();
    } else {
      // Readable lines are used only once the whole polish job is ready. The lines of a
      // half-finished or cancelled one are ignored, and the notes are then written from the spoken
      // text.
      if (auto polish = store::get_meeting_polish(*db, ctx.meeting_id); polish && *polish)
        readable = (*polish)->state == store::MeetingJobState::ready;
      for (const auto& s : *segments) {
        llm::NotesLine line;
        // Even in a ready transcript a segment may lack a readable line; its spoken text stands
        // in, and the source stored with the notes is still "readable".
        line.text = readable && s.clean_text ? *s.clean_text : s.text;
        // A negative start is raised to 0 before the cast: -5 turned straight into an unsigned
        // number would be a time far beyond any meeting.
        line.start_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(s.start_ms, 0));
        // Any speaker value other than "them" counts as the user.
        line.speaker = s.speaker == "them" ? llm::LineSpeaker::them : llm::LineSpeaker::you;
        lines.push_back(std::move(line));
      }
    }
  }
  // Handled only after the block above has ended, because record_notes_job_failure locks the store
  // itself.
  if (read_error) {
    record_notes_job_failure(*ctx.host, hub, JobKind::notes, ctx.meeting_id, *read_error);
    return;
  }
  publish(ctx, "loading");
  // Directory and spec are copies, so a change in the hub during the run does not reach this job
  // halfway.
  const auto models = notes_model_location(hub);
  const auto spec = hub.selected_model.copy();
  auto outcome =
      hub.provider->write_notes(models, spec, std::move(lines), hub.gen_threads, hub.batch_threads, ctx.cancel,
                                [&](const llm::NotesProgress& p) { report_notes_progress(ctx, p); });
  if (!outcome) {
    // A cancel is a result the user asked for: it is stored and published as cancelled, with no
    // failure notification.
    if (outcome.error().kind() == llm::LlmErrorKind::cancelled) {
      store::StoreResult<void> stored;
      {
        auto db = ctx.host->store().lock();
        stored = store::cancel_meeting_notes_job(*db, ctx.meeting_id);
      }
      publish_cancelled(ctx, stored);
      return;
    }
    if (outcome.error().kind() == llm::LlmErrorKind::not_installed) restate_missing_model(*ctx.host, hub);
    record_notes_job_failure(*ctx.host, hub, JobKind::notes, ctx.meeting_id, outcome.error().message());
    return;
  }
  const std::string source = readable ? "readable" : "spoken";
  const std::string json = llm::serialize_meeting_notes(outcome->notes);
  std::optional<std::string> not_stored;
  {
    auto db = ctx.host->store().lock();
    // A statement can succeed and still change no row, which is what happens when the meeting was
    // deleted while the model ran. The count is read under the same lock, before another statement
    // of a lock holder can replace it.
    auto done = store::complete_meeting_notes_job(*db, ctx.meeting_id, json, outcome->model_name, "1", source);
    if (!done)
      not_stored = "the notes could not be stored: " + done.error().message();
    else if (db->changes() == 0)
      not_stored = std::string("the notes could not be stored: the meeting is gone");
  }
  if (not_stored) {
    record_notes_job_failure(*ctx.host, hub, JobKind::notes, ctx.meeting_id, *not_stored);
    return;
  }
  log::info("meeting notes written",
            {{"meeting_id", ctx.meeting_id},
             {"source", source},
             {"chunks", outcome->parts},
             {"prompt_tokens", outcome->prompt_tokens},
             {"generated_tokens", outcome->generated_tokens},
             {"elapsed_ms", millis_since(start)}},
            kTarget);
  // Sent after the notes are stored, so a page that reads them on this event finds them. The
  // notification and the graph sources follow only on this path of success.
  publish(ctx, "ready");
  ctx.host->post_notification("Notes ready", meeting_title_for(*ctx.host, ctx.meeting_id), ctx.meeting_id);
  ctx.host->queue_graph_source(GraphSourceKind::meeting_outline, ctx.meeting_id);
  ctx.host->queue_graph_source(GraphSourceKind::meeting_transcript, ctx.meeting_id);
}

// Follows the same three steps as run_notes, but stores its lines batch by batch while the model
// runs. A job that was cancelled or failed therefore picks up where it stopped: with 6 of 10
// segments cleaned, the next run sends the other 4; with 10 of 10, all are cleared and sent again.
void run_polish(const JobContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  auto& hub = *ctx.hub;
  std::vector<std::int64_t> ids;
  std::vector<std::string> texts;
  std::optional<std::string> read_error;
  {
    auto db = ctx.host->store().lock();
    store::StoreResult<void> started;
    if (auto row = store::get_meeting_polish(*db, ctx.meeting_id); row && !*row)
      started = store::queue_meeting_polish_job(*db, ctx.meeting_id, "auto");
    if (started) started = store::start_meeting_polish_job(*db, ctx.meeting_id);
    // Read before any clearing below, so for a finished transcript these segments still carry
    // their old readable text.
    auto segments = store::list_meeting_segments(*db, ctx.meeting_id);
    // If this count cannot be read, the transcript is treated as unfinished and nothing is
    // cleared. A meeting with no segments is not complete either, although 0 equals 0.
    auto counts = store::meeting_polish_progress(*db, ctx.meeting_id);
    // A finished transcript is made again from the start: its readable lines go first.
    const bool complete = counts && counts->segments > 0 && counts->cleaned == counts->segments;
    if (started && complete)
      if (auto cleared = store::clear_meeting_segment_clean(*db, ctx.meeting_id); !cleared)
        started = std::unexpected(cleared.error());
    if (!started) {
      read_error = "the readable transcript could not be started: " + started.error().message();
    } else if (!segments) {
      read_error = segments.error().message();
    } else {
      for (const auto& s : *segments) {
        // The complete flag is needed here because the list was read before the clearing: without
        // it, a finished transcript would have every segment skipped and nothing sent to the
        // model.
        if (!complete && s.clean_text) continue;
        // The two lists run in step: the place in texts is the index the model reports back. With
        // segment 11 already clean and 12 and 13 open, ids is {12, 13}, and a line with index 1
        // belongs to segment 13.
        ids.push_back(s.id);
        texts.push_back(s.text);
      }
    }
  }
  if (read_error) {
    record_notes_job_failure(*ctx.host, hub, JobKind::polish, ctx.meeting_id, *read_error);
    return;
  }
  log::info("readable transcript job started", {{"meeting_id", ctx.meeting_id}, {"lines", ids.size()}}, kTarget);
  publish(ctx, "loading");
  // The sink returns nothing to the model, so a failed write is left here and the run is ended
  // through the cancel flag.
  Guarded<std::optional<std::string>> error_slot;
  auto sink = [&](llm::PolishEvent&& e) {
    switch (e.kind) {
      case llm::PolishEvent::Kind::loading:
        publish(ctx, "loading");
        break;
      case llm::PolishEvent::Kind::batch:
        report_running(ctx, static_cast<std::uint32_t>(e.index), static_cast<std::uint32_t>(e.of));
        break;
      case llm::PolishEvent::Kind::finishing:
        publish(ctx, "merging");
        break;
      // Each batch is stored as it arrives, which is what lets a later run leave these segments
      // out.
      case llm::PolishEvent::Kind::lines: {
        std::vector<store::SegmentCleanRow> rows;
        for (const auto& line : e.lines) {
          // An index outside the lines that were sent has no segment to belong to and is dropped;
          // reading ids there would run past its end.
          if (line.index >= ids.size()) continue;
          rows.push_back(
              {ids[line.index], line.text, line.changed,
               line.kept ? std::optional<std::string>(std::string(llm::kept_reason_text(*line.kept))) : std::nullopt});
        }
        auto db = ctx.host->store().lock();
        // Going on would spend model time on lines that cannot be kept. The lock is held for this
        // one write only.
        if (auto w = store::upsert_segment_clean_rows(*db, rows); !w) {
          error_slot.with([&](std::optional<std::string>& slot) { slot = w.error().message(); });
          ctx.cancel.cancel();
        }
        break;
      }
    }
  };
  auto outcome = hub.provider->polish_transcript(notes_model_location(hub), hub.selected_model.copy(), std::move(texts),
                                                 hub.gen_threads, hub.batch_threads, ctx.cancel, sink);
  std::optional<std::string> batch_error;
  error_slot.with([&](std::optional<std::string>& slot) { batch_error.swap(slot); });
  // Looked at before the outcome: the sink stopped the model by cancelling, so the outcome may say
  // "cancelled" where the true cause is the failed write, and the job has to be recorded as
  // failed.
  if (batch_error) {
    record_notes_job_failure(*ctx.host, hub, JobKind::polish, ctx.meeting_id, *batch_error);
    return;
  }
  if (!outcome) {
    if (outcome.error().kind() == llm::LlmErrorKind::cancelled) {
      store::StoreResult<void> stored;
      {
        auto db = ctx.host->store().lock();
        stored = store::cancel_meeting_polish_job(*db, ctx.meeting_id);
      }
      publish_cancelled(ctx, stored);
      return;
    }
    if (outcome.error().kind() == llm::LlmErrorKind::not_installed) restate_missing_model(*ctx.host, hub);
    record_notes_job_failure(*ctx.host, hub, JobKind::polish, ctx.meeting_id, outcome.error().message());
    return;
  }
  std::optional<std::string> not_stored;
  {
    auto db = ctx.host->store().lock();
    auto done = store::complete_meeting_polish_job(*db, ctx.meeting_id, outcome->model_name, "1");
    if (!done)
      not_stored = "the readable transcript could not be stored: " + done.error().message();
    else if (db->changes() == 0)
      not_stored = std::string("the readable transcript could not be stored: the meeting is gone");
  }
  if (not_stored) {
    record_notes_job_failure(*ctx.host, hub, JobKind::polish, ctx.meeting_id, *not_stored);
    return;
  }
  log::info("readable transcript written",
            {{"meeting_id", ctx.meeting_id},
             {"batches", outcome->batches},
             {"prompt_tokens", outcome->prompt_tokens},
             {"generated_tokens", outcome->generated_tokens},
             {"elapsed_ms", millis_since(start)}},
            kTarget);
  publish(ctx, "ready");
  ctx.host->post_notification("Transcript ready to read", meeting_title_for(*ctx.host, ctx.meeting_id), ctx.meeting_id);
  // Queued only now that the polish is stored as ready, so the notes are written from the readable
  // text. The job slot still holds this polish job, so the enqueue merely adds to the queue;
  // run_notes_job starts the entry after it has freed the slot.
  if (ctx.host->notes_auto()) {
    auto queued = enqueue_meeting_job(ctx.host, ctx.hub, ctx.meeting_id, JobKind::notes, JobTrigger::automatic);
    if (!queued) log::info("notes not queued after polish", {{"code", job_refusal_code(queued.error())}}, kTarget);
  }
}

// The body of each job thread. The chat model is asked to unload before the wait for the model
// lock, and waiters counts the threads standing at that lock, going down again as soon as the lock
// is held.
void run_notes_job(const JobContext& ctx) {
  ctx.host->unload_chat_model();
  ctx.hub->waiters.fetch_add(1);
  {
    std::unique_lock model(ctx.hub->model_lock);
    ctx.hub->waiters.fetch_sub(1);
    if (ctx.kind == JobKind::notes)
      run_notes(ctx);
    else
      run_polish(ctx);
  }
  // The order matters: the model lock is already released, and the slot has to be empty before the
  // next call, which returns at once while a job is registered. The emptied slot is also what
  // cancel_all_meeting_jobs waits for.
  ctx.hub->job.with([](auto& j) { j.reset(); });
  spawn_notes_job_thread(ctx.host, ctx.hub);
}

// The total is the size from the spec until the download reports its own, so the pages have a
// figure from the first status on.
NotesModelStatus install_status(LanguageModelHub& hub, const llm::LanguageModelSpec& spec, std::string phase) {
  NotesModelStatus s;
  s.phase = std::move(phase);
  s.total = spec.size_bytes;
  s.model_id = spec.id;
  s.label = spec.display_name;
  s.path = path_text(llm::language_model_file_path(notes_model_location(hub), spec));
  return s;
}

// Expects install_notes_model to have filled the slot, and frees it at the end whatever the
// result. After a pause the slot stays taken until the installer has returned, so two installs
// never write at once.
void notes_model_install_thread(SharedHost host, SharedHub hub) {
  auto flag = hub->install_slot.copy();
  if (flag) {
    const auto spec = hub->selected_model.copy();
    const auto models = notes_model_location(*hub);
    // Each report is built from a fresh status, so counts of an earlier phase do not linger: a
    // "verifying" status carries no received bytes from the download.
    auto progress = [&](const stt::InstallPhase& p) {
      // After a pause the paused status stands: a report still on its way would overwrite it.
      if (flag->is_cancelled()) return;
      using K = stt::InstallPhaseKind;
      NotesModelStatus s = install_status(*hub, spec, "checking");
      switch (p.kind) {
        case K::checking:
          break;
        case K::downloading:
          s.phase = "downloading";
          s.received = p.received;
          s.total = p.total;
          break;
        case K::verifying:
        case K::unpacking:
          s.phase = "verifying";
          break;
        case K::installed:
          s.phase = "installed";
          s.installed = true;
          break;
        case K::failed:
          s.phase = "failed";
          s.message = p.message;
          break;
      }
      emit_notes_model_status(*host, *hub, s);
    };
    auto r = hub->provider->install(models, spec, progress, *flag);
    // Success is looked at before the flag, so an install that finished although a pause came late
    // still counts as installed.
    if (r) {
      log::info("language model installed", {{"dir", *r}, {"model", spec.id}}, kTarget);
      auto s = install_status(*hub, spec, "installed");
      s.installed = true;
      emit_notes_model_status(*host, *hub, s);
      // Forgets which failures were told, so that a failure after this install is notified again.
      hub->failures_told.store(0);
      host->post_notification("Notes model installed", "Open a meeting's Outline tab to generate notes.", std::nullopt);
    } else if (r.error().kind() != stt::ModelErrorKind::cancelled && !flag->is_cancelled()) {
      // (A transfer that breaks off after a pause is the pause, not a failure.)
      log::error("the language model could not be installed", {{"error", r.error().message()}}, kTarget);
      auto s = install_status(*hub, spec, "failed");
      s.message = r.error().message();
      emit_notes_model_status(*host, *hub, s);
      // One bit for each kind of error, so a kind is notified once until an install succeeds. For
      // a kind with value 3 the bit is 8: the first fetch_or returns a number without it and the
      // notification goes out, the second finds it set and only the status changes.
      const std::uint32_t bit = 1U << static_cast<unsigned>(r.error().kind());
      if ((hub->failures_told.fetch_or(bit) & bit) == 0)
        host->post_notification("Notes model download failed", "Try again in Settings.", std::nullopt);
    }
  }
  hub->install_slot.with([](auto& slot) { slot.reset(); });
}

}  // namespace

std::string_view job_kind_text(JobKind kind) { return kind == JobKind::notes ? "notes" : "polish"; }
// These words are stored with the job's row. The jobs write the same "auto" literally when they
// have to add a row themselves, so the two must stay alike.
std::string_view job_trigger_text(JobTrigger trigger) { return trigger == JobTrigger::automatic ? "auto" : "manual"; }
std::string_view job_refusal_code(JobRefusal refusal) {
  switch (refusal) {
    case JobRefusal::model_missing:
      return "model-missing";
    case JobRefusal::meeting_live:
      return "meeting-live";
    case JobRefusal::no_transcript:
      return "no-transcript";
    case JobRefusal::not_found:
      return "not-found";
    case JobRefusal::store_failed:
      return "storage";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new refusal is not handled.
  return "not-found";
}

// A storage failure gives its full sentence, since the code alone would lose the store's message.
// Every other refusal gives its code: meeting_live becomes "meeting-live".
std::string job_refusal_code(const JobFailure& failure) {
  if (failure.refusal == JobRefusal::store_failed && !failure.sentence.empty()) return failure.sentence;
  return std::string(job_refusal_code(failure.refusal));
}

std::string serialize_notes_model_status(const NotesModelStatus& s) {
  JsonWriter w;
  write_fields(w, s);
  return std::move(w).finish().value_or("null");  // no path value in the status, the one the writer refuses
}

std::string serialize_notes_job_status(const NotesJobStatus& s) {
  JsonWriter w;
  write_fields(w, s);
  return std::move(w).finish().value_or("null");  // no path in the status, the one value the writer refuses
}

// Created at the first call and shared from then on; the language makes the first call safe from
// several threads.
std::shared_ptr<LanguageModelProvider> builtin_language_model_provider() {
  static const auto provider = std::make_shared<BuiltinProvider>();
  return provider;
}

bool language_model_marker_valid(const fs::path& models, const llm::LanguageModelSpec& spec) {
  // Without a pinned digest there is nothing to hold the marker against, so the model counts as
  // not installed.
  if (spec.sha256.empty()) return false;
  return stt::model_file_marker_valid(models, file_spec(spec));
}

llm::LanguageModelSpec language_model_for_setting(const std::optional<std::string>&) {
  // The catalogue holds one generation model; any setting resolves to it.
  return llm::generation_model_spec();
}

// Looks at the disk and neither stores nor emits anything. Directory and spec are parameters so
// that a choice can be described before the hub takes it over.
NotesModelStatus describe_model_status(LanguageModelHub& hub, const fs::path& models,
                                       const llm::LanguageModelSpec& spec) {
  const bool installed = hub.provider->is_present(models, spec);
  NotesModelStatus s;
  s.path = path_text(llm::language_model_file_path(models, spec));
  s.phase = installed ? "installed" : "missing";
  s.installed = installed;
  s.total = spec.size_bytes;
  s.model_id = spec.id;
  s.label = spec.display_name;
  return s;
}

SharedHub new_language_model_hub(fs::path models_dir, llm::LanguageModelSpec selected,
                                 std::shared_ptr<LanguageModelProvider> provider) {
  auto hub = std::make_shared<LanguageModelHub>();
  // The provider has to be in place first, because the status below asks it. The status in turn is
  // made before the directory and the spec are moved into the hub.
  hub->provider = std::move(provider);
  auto status = describe_model_status(*hub, models_dir, selected);
  hub->model_status.with([&](NotesModelStatus& s) { s = std::move(status); });
  hub->models_dir.with([&](fs::path& d) { d = std::move(models_dir); });
  hub->selected_model.with([&](llm::LanguageModelSpec& m) { m = std::move(selected); });
  return hub;
}

fs::path notes_model_location(const LanguageModelHub& hub) { return hub.models_dir.copy(); }

// Asks the disk and not the kept status, so a file removed by hand is noticed at the next enqueue.
bool language_model_installed(LanguageModelHub& hub) {
  const auto models = hub.models_dir.copy();
  const auto spec = hub.selected_model.copy();
  return hub.provider->is_present(models, spec);
}

std::vector<CatalogueEntry> notes_model_catalogue_entry(LanguageModelHub& hub) {
  // The selected row carries the deployment's pins; the catalogue's own row has none to check against.
  auto spec = llm::generation_model_spec();
  if (auto selected = hub.selected_model.copy(); selected.id == spec.id) spec = std::move(selected);
  // Worked out before the spec is moved into the row below.
  const bool installed = hub.provider->is_present(hub.models_dir.copy(), spec);
  return {{std::move(spec), installed}};
}

// Refused while anything is installing, running or queued, because a job reads the selected model
// only when it starts and would otherwise run with another one than it was queued for. No event is
// sent; the caller gets the status back.
AppResult<NotesModelStatus> select_language_model(LanguageModelHub& hub, const llm::LanguageModelSpec& spec) {
  if (notes_job_busy(hub)) return desktop::app_error("busy");
  auto status = describe_model_status(hub, hub.models_dir.copy(), spec);
  hub.selected_model.with([&](auto& s) { s = spec; });
  hub.model_status.with([&](auto& s) { s = status; });
  return status;
}

// Takes over a directory and the status found in it together. It sends no event, so telling the
// pages is up to the caller.
void refresh_notes_model_status(LanguageModelHub& hub, const fs::path& models_dir) {
  auto status = describe_model_status(hub, models_dir, hub.selected_model.copy());
  hub.model_status.with([&](auto& s) { s = status; });
  hub.models_dir.with([&](auto& d) { d = models_dir; });
}

NotesModelStatus notes_model_status_snapshot(const LanguageModelHub& hub) { return hub.model_status.copy(); }

// The status is stored before the event goes out: a page that asks for the snapshot on the event
// does not get the one before it. A failed emit is logged and the work goes on.
void emit_notes_model_status(NotesHost& host, LanguageModelHub& hub, const NotesModelStatus& status) {
  hub.model_status.with([&](auto& s) { s = status; });
  if (auto e = host.emit(kNotesModelEvent.name, event_text(kNotesModelEvent, status)))
    log::warn("could not emit the notes model status", {{"error", *e}}, kTarget);
}

NotesJobStatus notes_job_status(const LanguageModelHub& hub) { return hub.job_status.copy(); }

// An install counts as busy as well as a job, and so does a queue whose entries have not started.
bool notes_job_busy(const LanguageModelHub& hub) {
  if (hub.install_slot.with([](const auto& s) { return s.has_value(); })) return true;
  if (hub.job.with([](const auto& j) { return j.has_value(); })) return true;
  return hub.queue.with([](const auto& q) { return !q.empty(); });
}

void emit_notes_job_status(NotesHost& host, LanguageModelHub& hub, const NotesJobStatus& status) {
  hub.job_status.with([&](auto& s) { s = status; });
  if (auto e = host.emit(kMeetingNotesEvent.name, event_text(kMeetingNotesEvent, status)))
    log::warn("could not emit the notes job status", {{"error", *e}}, kTarget);
}

// In the order in which the jobs will start. A meeting appears twice when both its notes and its
// transcript are waiting.
std::vector<std::int64_t> queued_meeting_ids(const LanguageModelHub& hub) {
  return hub.queue.with([](const auto& q) {
    std::vector<std::int64_t> ids;
    for (const auto& j : q) ids.push_back(j.meeting_id);
    return ids;
  });
}

std::string model_holder_word(const LanguageModelHub& hub) { return notes_job_busy(hub) ? "outline" : "chat"; }

// Asking again for the same meeting and kind is harmless: a running or queued job is left as it is
// and the present status comes back. Notes and polish of one meeting are separate jobs and can
// both be queued.
std::expected<NotesJobStatus, JobFailure> enqueue_meeting_job(const SharedHost& host, const SharedHub& hub,
                                                              std::int64_t meeting_id, JobKind kind,
                                                              JobTrigger trigger) {
  auto refuse = [](JobRefusal r) { return std::unexpected(JobFailure{r, {}}); };
  if (!language_model_installed(*hub)) {
    restate_missing_model(*host, *hub);
    return refuse(JobRefusal::model_missing);
  }
  {
    // The checks share one lock, so they see one state of the meeting. A read that fails is
    // answered like a meeting that is not there.
    auto db = host->store().lock();
    auto meeting = store::get_meeting(*db, meeting_id);
    if (!meeting || !*meeting) return refuse(JobRefusal::not_found);
    if ((*meeting)->state == "recording") return refuse(JobRefusal::meeting_live);
    auto segments = store::list_meeting_segments(*db, meeting_id);
    if (!segments) return refuse(JobRefusal::not_found);
    if (segments->empty()) return refuse(JobRefusal::no_transcript);
  }
  const bool running = hub->job.with(
      [&](const std::optional<RunningJob>& job) { return job && job->meeting_id == meeting_id && job->kind == kind; });
  if (running) return notes_job_status(*hub);
  // Looking and adding happen under one hold of the guard, so two callers at the same moment
  // cannot both add the job.
  const bool already_queued = hub->queue.with([&](std::deque<QueuedJob>& queue) {
    for (const auto& q : queue)
      if (q.meeting_id == meeting_id && q.kind == kind) return true;
    queue.push_back({meeting_id, kind, trigger});
    return false;
  });
  if (already_queued) return notes_job_status(*hub);
  store::StoreResult<void> row;
  {
    // Waits for the store: a job whose row was never written would have nowhere to report to.
    auto db = host->store().lock();
    const auto t = job_trigger_text(trigger);
    if (kind == JobKind::polish)
      row = store::queue_meeting_polish_job(*db, meeting_id, t);
    else
      row = store::queue_meeting_notes_job(*db, meeting_id, t);
  }
  if (!row) {
    // Not queued after all: the row would go on showing the job's earlier state.
    hub->queue.with([&](std::deque<QueuedJob>& queue) {
      // Meeting and kind are enough to find the entry, because the check above lets each pair into
      // the queue once.
      std::erase_if(queue, [&](const QueuedJob& q) { return q.meeting_id == meeting_id && q.kind == kind; });
    });
    const std::string what = kind == JobKind::polish ? "the readable transcript" : "the notes";
    return std::unexpected(
        JobFailure{JobRefusal::store_failed, what + " could not be queued: " + row.error().message()});
  }
  // Sent before the thread is started, so "queued" cannot arrive after the job's own "loading".
  // The new entry is already in the status's list of queued meetings.
  emit_notes_job_status(*host, *hub, make_status(*hub, "queued", kind, meeting_id));
  spawn_notes_job_thread(host, hub);
  return notes_job_status(*hub);
}

// Called after each enqueue and at the end of each job. It does nothing while a job is registered,
// reports idle when the queue is empty, and otherwise starts the front entry, so jobs run one at a
// time in the order they came.
void spawn_notes_job_thread(const SharedHost& host, const SharedHub& hub) {
  if (hub->job.with([](const auto& j) { return j.has_value(); })) return;
  std::optional<QueuedJob> next = hub->queue.with([](auto& q) -> std::optional<QueuedJob> {
    if (q.empty()) return std::nullopt;
    auto front = q.front();
    q.pop_front();
    return front;
  });
  if (!next) {
    emit_notes_job_status(*host, *hub, idle_status(*hub));
    return;
  }
  JobContext ctx{host, hub, CancelFlag{}, next->meeting_id, next->kind};
  // Registered before the thread starts: a very short job could otherwise clear the slot first and
  // then have it filled for good. The copy of the cancel flag is the handle through which
  // cancel_meeting_job reaches the job.
  hub->job.with([&](auto& j) { j = RunningJob{next->kind, next->meeting_id, ctx.cancel}; });
  auto t = hub->threads.start("kivo-meeting-" + std::string(job_kind_text(next->kind)), [ctx] { run_notes_job(ctx); });
  if (!t) {
    log::error("cannot spawn the language model job thread", {{"error", t.error().message()}}, kTarget);
    // Left filled, the slot would make every later call return at its first line.
    hub->job.with([](auto& j) { j.reset(); });
    return;
  }
}

// Writes the row, then the status, then the notification. It locks the store itself, so callers
// come here with the lock released.
void record_notes_job_failure(NotesHost& host, LanguageModelHub& hub, JobKind kind, std::int64_t meeting_id,
                              const std::string& error) {
  store::StoreResult<void> stored;
  {
    auto db = host.store().lock();
    if (kind == JobKind::polish)
      stored = store::fail_meeting_polish_job(*db, meeting_id, error);
    else
      stored = store::fail_meeting_notes_job(*db, meeting_id, error);
  }
  auto s = make_status(hub, "failed", kind, meeting_id);
  s.message = error;
  if (!stored) {
    // The row stays as it was until the next launch marks it cancelled; the status says so.
    log::error("a failed meeting job could not be marked failed",
               {{"error", stored.error().message()}, {"meeting_id", meeting_id}, {"kind", job_kind_text(kind)}},
               kTarget);
    *s.message += " (the failure could not be stored: " + stored.error().message() + ")";
  }
  emit_notes_job_status(host, hub, s);
  if (kind == JobKind::notes)
    host.post_notification("Meeting notes failed", "Try again from the meeting's Outline tab.", meeting_id);
  else
    host.post_notification("Readable transcript failed", "Try again from the meeting's Transcript tab.", meeting_id);
}

NotesJobStatus cancel_meeting_job(const SharedHost& host, const SharedHub& hub, std::int64_t meeting_id, JobKind kind) {
  // The comparison and the cancel happen under the guard, so the flag of a job that started in the
  // meantime is not hit by mistake. Only the flag is set here: the row and the "cancelled" status
  // come from the job's thread once the model has stopped, and the status returned may still say
  // "running".
  const bool cancelled_running = hub->job.with([&](std::optional<RunningJob>& job) {
    if (!job || job->meeting_id != meeting_id || job->kind != kind) return false;
    job->cancel.cancel();
    return true;
  });
  if (cancelled_running) return notes_job_status(*hub);
  const bool removed = hub->queue.with([&](auto& q) {
    const auto before = q.size();
    std::erase_if(q, [&](const QueuedJob& j) { return j.meeting_id == meeting_id && j.kind == kind; });
    return q.size() != before;
  });
  // Neither running nor queued: the job has ended or never was, and its row is left alone.
  if (!removed) return notes_job_status(*hub);
  store::StoreResult<void> stored;
  {
    auto db = host->store().lock();
    if (kind == JobKind::polish)
      stored = store::cancel_meeting_polish_job(*db, meeting_id);
    else
      stored = store::cancel_meeting_notes_job(*db, meeting_id);
  }
  // The status sent describes what goes on now, the running job or idle, with the shortened queue;
  // the removed job shows only by its absence from that list.
  auto running = hub->job.with([](const auto& j) { return j; });
  NotesJobStatus s = running ? make_status(*hub, "running", running->kind, running->meeting_id) : idle_status(*hub);
  if (!stored) {
    // The job is out of the queue; its row stays "queued" until the next launch marks it cancelled.
    log::error("a cancelled meeting job could not be marked cancelled",
               {{"error", stored.error().message()}, {"meeting_id", meeting_id}}, kTarget);
    s.message = "the cancel could not be stored: " + stored.error().message();
  }
  emit_notes_job_status(*host, *hub, s);
  return notes_job_status(*hub);
}

void cancel_all_meeting_jobs(NotesHost& host, LanguageModelHub& hub, const Clock& clock, Clock::duration wait) {
  // The queue is emptied before the running job is cancelled: that job looks for a next one as it
  // ends and would otherwise start it during the quit.
  std::deque<QueuedJob> waiting = hub.queue.with([](auto& q) { return std::exchange(q, {}); });
  auto running = hub.job.with([](auto& j) {
    if (j) j->cancel.cancel();
    return j;
  });
  if (running || !waiting.empty()) {
    // Only tried, so that the quit does not hang on a lock someone else holds. Without it the rows
    // stay as they are and the jobs are still cancelled.
    if (auto db = host.store().try_lock()) {
      auto cancel_row = [&](JobKind kind, std::int64_t meeting) {
        auto r = kind == JobKind::notes ? store::cancel_meeting_notes_job(**db, meeting)
                                        : store::cancel_meeting_polish_job(**db, meeting);
        if (!r)
          log::warn("a meeting job could not be marked cancelled at quit; the next launch does it",
                    {{"error", r.error().message()}, {"meeting_id", meeting}}, kTarget);
      };
      if (running) cancel_row(running->kind, running->meeting_id);
      for (const auto& j : waiting) cancel_row(j.kind, j.meeting_id);
    }
  }
  const auto deadline = clock.now() + wait;
  // Waits for the job's thread to empty the slot, which it does after it has stored its own end,
  // and for no longer than the given time.
  if (!hub.job.wait_until(clock, deadline, [](const auto& j) { return !j.has_value(); })) {
    log::warn("a notes job did not cancel before quit", {}, kTarget);
    return;
  }
  // Every other thread of the hub has ended or is ending; the hub's end joins them.
  hub.threads.request_stop();
}

NotesModelStatus install_notes_model(const SharedHost& host, const SharedHub& hub) {
  // Testing and filling the slot are one step under the guard, so two requests at once start one
  // install; the second gets the current status.
  const bool installing = hub->install_slot.with([](std::optional<CancelFlag>& slot) {
    if (slot) return true;
    slot = CancelFlag{};
    return false;
  });
  if (installing) return notes_model_status_snapshot(*hub);
  const auto spec = hub->selected_model.copy();
  // Emitted before the thread exists, so it cannot overwrite a later phase that the thread has
  // already reported.
  const auto checking = install_status(*hub, spec, "checking");
  emit_notes_model_status(*host, *hub, checking);
  auto t = hub->threads.start("kivo-notes-model-install", [host, hub] { notes_model_install_thread(host, hub); });
  if (!t) {
    log::error("cannot spawn the notes model install thread", {{"error", t.error().message()}}, kTarget);
    // Freed so that the user can try again; a filled slot would answer each new request as an
    // install under way.
    hub->install_slot.with([](auto& s) { s.reset(); });
    auto failed = install_status(*hub, spec, "failed");
    failed.message = "The download could not be started.";
    // The pages follow the events, not this reply: the failure is one.
    emit_notes_model_status(*host, *hub, failed);
    return failed;
  }
  return checking;
}

NotesModelStatus cancel_notes_model_install(const SharedHost& host, const SharedHub& hub) {
  auto flag = hub->install_slot.copy();
  if (flag) {
    // The flag comes before the status: the progress callback drops reports once it is set, so the
    // paused status is not replaced by a late "downloading". The phase is "missing" because the
    // model is not installed yet; the message tells the pause apart.
    flag->cancel();
    auto paused = install_status(*hub, hub->selected_model.copy(), "missing");
    paused.message = "Download paused. It will resume where it stopped.";
    emit_notes_model_status(*host, *hub, paused);
  }
  return notes_model_status_snapshot(*hub);
}

}  // namespace kivo::notes
