#pragma once
// The language-model hub: the one shared record of the local generation model. It knows which model
// file is used and whether it is installed, serialises every use of the model through `model_lock`
// (with a count of waiting parties), and runs the meeting jobs (notes and readable transcripts) one
// at a time on a thread of their own, first in, first out. It publishes `kivo://notes-model` and
// `kivo://meeting-notes`; every publication is stored first, so a status command answers what was
// last sent.
//
// What the hub needs of the rest of the program (events, notifications, the store, the recorder,
// the chat model, the graph, the settings, the clock) comes through a `NotesHost`.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/core/cancel.hpp"
#include "kivo/core/clock.hpp"
#include "kivo/core/event.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/llm/catalogue.hpp"
#include "kivo/llm/notes.hpp"
#include "kivo/llm/polish.hpp"
#include "kivo/store/database.hpp"
#include "kivo/stt/model_error.hpp"

#include "app_error.hpp"

namespace kivo::notes {

namespace fs = std::filesystem;
using desktop::AppResult;

enum class JobKind : std::uint8_t { notes, polish };
enum class JobTrigger : std::uint8_t { automatic, manual };
enum class JobRefusal : std::uint8_t { model_missing, meeting_live, no_transcript, not_found, store_failed };
std::string_view job_kind_text(JobKind kind);
std::string_view job_trigger_text(JobTrigger trigger);
// "model-missing", "meeting-live", "no-transcript", "not-found", "storage".
std::string_view job_refusal_code(JobRefusal refusal);
// Why an enqueue queued nothing: the refusal, and for a store that refused the job's row the
// sentence that says so.
struct JobFailure {
  JobRefusal refusal = JobRefusal::not_found;
  std::string sentence;
  friend bool operator==(const JobFailure& f, JobRefusal r) { return f.refusal == r; }
};
// The sentence of a failed write, else the refusal's code: what the commands answer.
std::string job_refusal_code(const JobFailure& failure);

struct NotesModelStatus {
  std::string phase = "missing";
  bool installed = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;
  std::string model_id;
  std::string label;
  std::string path;
  friend bool operator==(const NotesModelStatus&, const NotesModelStatus&) = default;
};
template <class F>
void describe(F& f, NotesModelStatus& s) {
  f.record("NotesModelStatus");
  f("phase", s.phase);
  f("installed", s.installed);
  f("received", s.received);
  f("total", s.total);
  f("message", s.message);
  f("model_id", s.model_id);
  f("label", s.label);
  f("path", s.path);
}
inline constexpr TypedEvent<NotesModelStatus> kNotesModelEvent{"kivo://notes-model"};
std::string serialize_notes_model_status(const NotesModelStatus& status);

struct NotesJobStatus {
  std::string phase = "idle";
  std::string kind = "none";
  std::optional<std::int64_t> meeting_id;
  std::uint32_t chunk = 0;
  std::uint32_t of = 0;
  std::optional<std::string> message;
  std::vector<std::int64_t> queued;
  bool waiting_for_recording = false;
  friend bool operator==(const NotesJobStatus&, const NotesJobStatus&) = default;
};
template <class F>
void describe(F& f, NotesJobStatus& s) {
  f.record("NotesJobStatus");
  f("phase", s.phase);
  f("kind", s.kind);
  f("meeting_id", s.meeting_id);
  f("chunk", s.chunk);
  f("of", s.of);
  f("message", s.message);
  f("queued", s.queued);
  f("waiting_for_recording", s.waiting_for_recording);
}
inline constexpr TypedEvent<NotesJobStatus> kMeetingNotesEvent{"kivo://meeting-notes"};
std::string serialize_notes_job_status(const NotesJobStatus& status);

// The four operations on the model file itself.
class LanguageModelProvider {
 public:
  virtual ~LanguageModelProvider() = default;
  virtual bool is_present(const fs::path& models, const llm::LanguageModelSpec& spec) = 0;
  virtual stt::ModelResult<fs::path> install(const fs::path& models, const llm::LanguageModelSpec& spec,
                                             const stt::InstallProgress& progress, const CancelFlag& cancel) = 0;
  virtual llm::LlmResult<llm::NotesOutcome> write_notes(const fs::path& models, const llm::LanguageModelSpec& spec,
                                                        std::vector<llm::NotesLine> lines, std::uint32_t threads,
                                                        std::uint32_t batch_threads, const CancelFlag& cancel,
                                                        const std::function<void(const llm::NotesProgress&)>& sink) = 0;
  virtual llm::LlmResult<llm::PolishOutcome> polish_transcript(const fs::path& models,
                                                               const llm::LanguageModelSpec& spec,
                                                               std::vector<std::string> texts, std::uint32_t threads,
                                                               std::uint32_t batch_threads, const CancelFlag& cancel,
                                                               const std::function<void(llm::PolishEvent&&)>& sink) = 0;
};
// The built-in provider: the ready marker, the verified single-file download, and the engine.
std::shared_ptr<LanguageModelProvider> builtin_language_model_provider();
// True when <models>/<id>/.ready holds the row's pinned digest (a row without one is never present).
bool language_model_marker_valid(const fs::path& models, const llm::LanguageModelSpec& spec);

enum class GraphSourceKind : std::uint8_t { dictation, meeting_transcript, note, meeting_outline };

// The program around the hub. Emission answers the shell's refusal text, if any.
class NotesHost {
 public:
  virtual ~NotesHost() = default;
  virtual std::optional<std::string> emit(std::string_view event, const std::string& json) = 0;
  // Kind "meeting"; `meeting` is the meeting it is about, when it is about one.
  virtual void post_notification(std::string_view title, std::string_view body,
                                 std::optional<std::int64_t> meeting) = 0;
  virtual store::StoreHandle store() = 0;
  virtual bool meeting_live() = 0;
  virtual void unload_chat_model() = 0;
  virtual void queue_graph_source(GraphSourceKind kind, std::int64_t id) = 0;
  virtual bool notes_auto() = 0;
  virtual const Clock& clock() = 0;
};
using SharedHost = std::shared_ptr<NotesHost>;

struct RunningJob {
  JobKind kind = JobKind::notes;
  std::int64_t meeting_id = 0;
  CancelFlag cancel;
};
struct QueuedJob {
  std::int64_t meeting_id = 0;
  JobKind kind = JobKind::notes;
  JobTrigger trigger = JobTrigger::manual;
};

struct LanguageModelHub {
  std::shared_ptr<LanguageModelProvider> provider;
  Guarded<fs::path> models_dir;
  Guarded<llm::LanguageModelSpec> selected_model;
  std::atomic<std::uint32_t> waiters{0};
  Guarded<std::optional<CancelFlag>> install_slot;
  Guarded<std::optional<RunningJob>> job;  // the job whose thread runs
  Guarded<std::deque<QueuedJob>> queue;
  Guarded<NotesModelStatus> model_status;
  Guarded<NotesJobStatus> job_status;
  std::uint32_t gen_threads = 4;
  std::uint32_t batch_threads = 8;
  std::mutex model_lock;  // held by whoever runs the generation model (one run at a time); guards no value
  // The kinds of install failure already told in a notification since the last install that worked
  // (a bit per kind): a retry that fails the same way is logged, not told again.
  std::atomic<std::uint32_t> failures_told{0};

  // The job threads and the model install, joined at quit and when the hub goes; the last member, so
  // its threads end before the rest of the hub does.
  ThreadGroup threads;
};
using SharedHub = std::shared_ptr<LanguageModelHub>;

SharedHub new_language_model_hub(fs::path models_dir, llm::LanguageModelSpec selected,
                                 std::shared_ptr<LanguageModelProvider> provider = builtin_language_model_provider());
// The catalogue row of the `language_model` setting (the catalogue's row when absent or unknown).
llm::LanguageModelSpec language_model_for_setting(const std::optional<std::string>& setting);

fs::path notes_model_location(const LanguageModelHub& hub);
bool language_model_installed(LanguageModelHub& hub);
struct CatalogueEntry {
  llm::LanguageModelSpec spec;
  bool installed = false;
};
std::vector<CatalogueEntry> notes_model_catalogue_entry(LanguageModelHub& hub);
// Refused with "busy" while a job or an install runs or waits.
AppResult<NotesModelStatus> select_language_model(LanguageModelHub& hub, const llm::LanguageModelSpec& spec);
void refresh_notes_model_status(LanguageModelHub& hub, const fs::path& models_dir);
NotesModelStatus notes_model_status_snapshot(const LanguageModelHub& hub);
NotesModelStatus describe_model_status(LanguageModelHub& hub, const fs::path& models,
                                       const llm::LanguageModelSpec& spec);
void emit_notes_model_status(NotesHost& host, LanguageModelHub& hub, const NotesModelStatus& status);
NotesJobStatus notes_job_status(const LanguageModelHub& hub);
bool notes_job_busy(const LanguageModelHub& hub);
void emit_notes_job_status(NotesHost& host, LanguageModelHub& hub, const NotesJobStatus& status);
std::vector<std::int64_t> queued_meeting_ids(const LanguageModelHub& hub);
// "outline" while the hub is busy, else "chat" (the graph jobs' probe).
std::string model_holder_word(const LanguageModelHub& hub);

// ---- meeting jobs
[[nodiscard]] std::expected<NotesJobStatus, JobFailure> enqueue_meeting_job(const SharedHost& host,
                                                                            const SharedHub& hub,
                                                                            std::int64_t meeting_id, JobKind kind,
                                                                            JobTrigger trigger);
NotesJobStatus cancel_meeting_job(const SharedHost& host, const SharedHub& hub, std::int64_t meeting_id, JobKind kind);
void spawn_notes_job_thread(const SharedHost& host, const SharedHub& hub);
void record_notes_job_failure(NotesHost& host, LanguageModelHub& hub, JobKind kind, std::int64_t meeting_id,
                              const std::string& error);
// The orderly quit's part: the queue emptied, the running job's flag set, the rows of both marked
// cancelled when the store is free at once; then up to `wait` for the running job to clear.
void cancel_all_meeting_jobs(NotesHost& host, LanguageModelHub& hub, const Clock& clock, Clock::duration wait);

// ---- model install
NotesModelStatus install_notes_model(const SharedHost& host, const SharedHub& hub);
NotesModelStatus cancel_notes_model_install(const SharedHost& host, const SharedHub& hub);

}  // namespace kivo::notes
