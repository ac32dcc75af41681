#pragma once
// The speech model manager: the selected model, its language and folder, the running install, the
// loaded recognizer and the last published status; with the loading, install and settings commands
// built on it. The application supplies a ModelHost for what lies outside this library (events to
// the windows, notifications, the settings file, free disk space). The manager keeps the threads that
// load and install its model and joins them when it goes; an install still running is cancelled.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kivo/core/cancel.hpp"
#include "kivo/core/error.hpp"
#include "kivo/core/event.hpp"
#include "kivo/core/guarded.hpp"
#include "kivo/core/settings.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/stt/catalogue.hpp"
#include "kivo/stt/download.hpp"
#include "kivo/stt/engine.hpp"
#include "kivo/stt/install.hpp"
#include "kivo/stt/model_error.hpp"

namespace kivo::stt {

struct ModelStatus {
  std::string phase;
  bool installed = false;
  bool loaded = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::optional<std::string> message;
  std::string model_id;
  // The order the manager stored it in (1, 2, ...; 0 for a status never stored): a page that gets a
  // command's reply after a newer event keeps the event. Not part of the state the status describes.
  std::uint64_t seq = 0;
  friend bool operator==(const ModelStatus& a, const ModelStatus& b) {
    return a.phase == b.phase && a.installed == b.installed && a.loaded == b.loaded && a.received == b.received &&
           a.total == b.total && a.message == b.message && a.model_id == b.model_id;
  }
};
template <class F>
void describe(F& f, ModelStatus& s) {
  f.record("ModelStatus");
  f("phase", s.phase);
  f("installed", s.installed);
  f("loaded", s.loaded);
  f("received", s.received);
  f("total", s.total);
  f("message", s.message);
  f("model_id", s.model_id);
  f("seq", s.seq);
}

// The status written from its field list (the `kivo://model` event).
std::string serialize_speech_model_status(const ModelStatus& s);

struct DiskFree {
  bool known = false;
  std::uint64_t bytes = 0;
};

class ModelHost {
 public:
  virtual ~ModelHost() = default;
  // Sends a JSON text under an event name to every window; an error text when that failed.
  virtual std::optional<std::string> emit(std::string_view event, const std::string& payload) = 0;
  virtual void post_notification(std::string_view kind, std::string_view title, std::string_view body) = 0;
  // Under the settings lock: applies `change` to the settings record and saves the settings file.
  virtual CoreResult<void> update_settings(const std::function<void(Settings&)>& change) = 0;
  // Free bytes on the volume of the path's nearest existing ancestor.
  virtual DiskFree disk_free_bytes(const std::filesystem::path& path) = 0;
  // The meeting-notes model owner reports a download or job in progress.
  virtual bool notes_model_busy() = 0;
  // The knowledge graph's embedding model is being downloaded into the models folder.
  virtual bool graph_model_busy() = 0;
  // The notes-model and graph-model owners recompute whether their models are in this folder.
  virtual void refresh_other_models(const std::filesystem::path& models_folder) = 0;
  virtual std::optional<std::filesystem::path> executable_path() = 0;
};

using BuildSpeechEngine = std::function<SpeechResult<LoadedSpeechModel>(
    const std::filesystem::path& model_dir, const std::optional<std::filesystem::path>& vad_model,
    const RecognizerSettings& settings, const VadSettings& vad_settings)>;

// Seams of the manager; the defaults are the program's.
struct ManagerOptions {
  std::function<std::optional<SpeechModelSpec>(std::string_view)> find_model = find_speech_model;
  SpeechModelSpec default_model = default_speech_model();
  ModelFileSpec vad_file = vad_model_file_spec();
  DownloadOptions download;
  BuildSpeechEngine build;  // empty: create_speech_engine over the default runtime
};

class SpeechModelManager {
 public:
  // Start values from the settings record; `default_models_folder` is the data folder's "models".
  SpeechModelManager(const Settings& settings, std::filesystem::path default_models_folder,
                     ManagerOptions options = {});

  std::optional<std::string> language() const;
  void set_language(std::optional<std::string> l);
  SpeechModelSpec model() const;
  void set_model(const SpeechModelSpec& m);
  std::shared_ptr<LoadedSpeechModel> loaded() const;
  std::shared_ptr<LoadedSpeechModel> take_loaded();
  // Puts `m` in the slot only while the choice is still `generation`, looked at under the status lock
  // the choice changes under: a load for an older choice cannot empty or replace a newer one's model.
  // False when the choice has moved on (the slot is left as it was).
  bool put_loaded_of_choice(std::uint64_t generation, std::shared_ptr<LoadedSpeechModel> m);
  // Empties the slot when it still holds `m`.
  void drop_loaded_if(const std::shared_ptr<LoadedSpeechModel>& m);
  std::filesystem::path models_folder() const;
  void set_models_folder(std::filesystem::path p);
  // The data folder's "models": where models go while no folder of the person's own is set.
  const std::filesystem::path& default_models_folder() const { return default_models_folder_; }
  bool models_dir_is_custom() const;
  void set_models_dir_is_custom(bool v);
  ModelStatus status() const;
  // Stores `s` under the next sequence number; the status as stored.
  ModelStatus store_status(ModelStatus s);
  // Stores `s` as store_status does, but only while the choice is still `generation`, looked at under
  // the same lock as the store: a load for an older choice cannot put its status over a newer one's.
  // Nothing when the choice has moved on.
  std::optional<ModelStatus> store_status_of_choice(std::uint64_t generation, ModelStatus s);

  // The install window: present exactly while an install owns the models folder.
  std::optional<CancelFlag> install_cancel() const;
  bool install_running() const { return install_cancel().has_value(); }
  // Puts a new flag in the slot unless one is there; false when an install runs.
  bool begin_install(CancelFlag flag);
  void end_install();
  // Held by the install's progress reporter from its look at the cancel flag to the end of its
  // publish, and by the cancel from setting the flag to the end of its own: a report is either
  // published before the cancel's status or not at all.
  std::unique_lock<std::mutex> hold_install_reports() { return std::unique_lock(reports_mu_); }

  // One notice per kind of install failure: true the first time a kind fails since the last
  // install that succeeded (a retry that fails the same way has been told already).
  bool first_failure_of_kind(ModelErrorKind kind);
  void clear_failures();

  // Bumped whenever the model, the language or the models folder changes; a load that started
  // under an older choice does not become the loaded model.
  std::uint64_t choice_generation() const { return generation_.load(); }
  void bump_choice();

  const ManagerOptions& options() const { return options_; }

 private:
  struct StoredStatus {
    ModelStatus status;
    std::uint64_t seq = 0;
  };
  ManagerOptions options_;
  std::filesystem::path default_models_folder_;
  Guarded<std::optional<std::string>> language_;
  Guarded<SpeechModelSpec> model_;
  Guarded<std::shared_ptr<LoadedSpeechModel>> loaded_;
  Guarded<std::optional<CancelFlag>> install_cancel_;
  Guarded<std::filesystem::path> models_folder_;
  Guarded<bool> models_dir_is_custom_;
  Guarded<StoredStatus> status_;
  std::mutex reports_mu_;  // orders the install's reports against its cancel; guards no value
  std::atomic<std::uint64_t> generation_{0};
  Guarded<std::uint32_t> failures_told_;  // one bit per ModelErrorKind

 public:
  // The load and install threads; the last member, so they are joined before anything they use goes.
  ThreadGroup threads;
};

using ManagerPtr = std::shared_ptr<SpeechModelManager>;
using HostPtr = std::shared_ptr<ModelHost>;

inline constexpr TypedEvent<ModelStatus> kModelEvent{"kivo://model"};

// Stores the status and sends it as "kivo://model"; an emission failure is only logged.
ModelStatus publish_model_status(ModelHost& host, SpeechModelManager& m, const ModelStatus& s);
// The same for a status of the choice `generation` (a load's): stored and sent only while that choice
// holds; false, with nothing stored or sent, once a newer choice was made.
bool publish_model_status_of_choice(ModelHost& host, SpeechModelManager& m, std::uint64_t generation,
                                    const ModelStatus& s);
bool selected_speech_model_ready(const SpeechModelManager& m);
std::filesystem::path speech_model_paths(const SpeechModelManager& m);
// The start-up status: "loading" when the selected model is installed, else "missing".
ModelStatus initial_model_status(const SpeechModelManager& m);

// Builds the selected model's recognizer into the `loaded` slot, publishing each outcome.
void load_speech_model(ModelHost& host, SpeechModelManager& m);
// Runs load_speech_model on the manager's thread "kivo-model-load"; returns at once.
void spawn_speech_model_load(const HostPtr& host, const ManagerPtr& m);

// Commands: the install and its cancel.
ModelStatus install_model(const HostPtr& host, const ManagerPtr& m);
ModelStatus cancel_model_install(ModelHost& host, SpeechModelManager& m);
void model_install_thread(ModelHost& host, SpeechModelManager& m);
// The install's progress reporter: one status per phase for `row`. Once `cancel` is set it
// publishes nothing, so a report that arrives after the cancel cannot replace its status.
void report_install_phase(ModelHost& host, SpeechModelManager& m, const SpeechModelSpec& row, const CancelFlag& cancel,
                          const InstallPhase& p);

// Commands: the choice of model, language and models folder. Errors are the user-facing texts.
std::expected<ModelStatus, std::string> set_speech_model(const HostPtr& host, const ManagerPtr& m, std::string_view id);
std::expected<ModelStatus, std::string> set_speech_language(const HostPtr& host, const ManagerPtr& m,
                                                            std::optional<std::string_view> language);
std::expected<ModelStatus, std::string> set_models_dir(const HostPtr& host, const ManagerPtr& m, std::string_view path);

// "512 MiB" below 2^30 bytes, "2.5 GiB" from there on.
std::string format_disk_size(std::uint64_t bytes);

}  // namespace kivo::stt
