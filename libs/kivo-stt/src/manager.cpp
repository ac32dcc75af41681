/*
 * Keeps the choice of speech model, language and folder together with the loaded recognizer and
 * the last status, and runs the installs, loads and settings changes that alter them. Each change
 * of choice raises a generation number; a load remembers the number it began with and may store
 * its status or model only while that number still holds. Statuses are numbered as they are stored
 * and then emitted to the host, so a receiver can order them. Installs and loads run on threads
 * the manager owns, and one install slot keeps two downloads from overlapping.
 */
#include "kivo/stt/manager.hpp"

#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "kivo/core/log.hpp"
#include "kivo/core/thread.hpp"

#include "text.hpp"

namespace kivo::stt {

namespace fs = std::filesystem;

namespace {

// The values are given by position, so their order must follow the fields of `ModelStatus`.
// Received bytes start at 0 and the total at the archive size; a download report overwrites both.
ModelStatus status_of(const SpeechModelSpec& row, std::string phase, bool installed, bool loaded = false,
                      std::optional<std::string> message = std::nullopt) {
  return {std::move(phase), installed, loaded, 0, row.archive_bytes, std::move(message), std::string(row.id)};
}

// A missing value and one made of blanks both come back as none, so a language request of "  "
// equals no request at all.
std::optional<std::string> trimmed_or_none(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  const auto t = trim_ascii_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Compares whole components rather than characters: "/opt/kivo2" is not under "/opt/kivo", while
// "/opt/kivo/models" is. The comparison is lexical, so symbolic links are not followed.
bool starts_with_components(const fs::path& path, const fs::path& prefix) {
  auto p = path.lexically_normal();
  auto q = prefix.lexically_normal();
  auto pi = p.begin();
  for (auto qi = q.begin(); qi != q.end(); ++qi, ++pi) {
    if (qi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *qi) return false;
  }
  return true;
}

// Lexical as well: "/data/models/" and "/data/x/../models" both reduce to "/data/models". The root
// is returned as it is, since it has no filename to tell it from a path with a trailing separator.
bool same_path(const fs::path& a, const fs::path& b) {
  auto norm = [](fs::path p) {
    p = p.lexically_normal();
    if (p.has_filename() || p == p.root_path()) return p;
    return p.parent_path();  // drop a trailing separator
  };
  return norm(a) == norm(b);
}

}  // namespace

std::string serialize_speech_model_status(const ModelStatus& s) {
  JsonWriter w;
  write_fields(w, s);
  return std::move(w).finish().value_or("null");  // no path in the status, the one value the writer refuses
}

// The initial status is computed last because it reads the model and the folder back from this
// object. A saved model id that the lookup does not know leaves the default model in place.
SpeechModelManager::SpeechModelManager(const Settings& settings, fs::path default_models_folder, ManagerOptions options)
    : options_(std::move(options)), default_models_folder_(std::move(default_models_folder)) {
  language_.with([&](auto& l) { l = settings.speech_language; });
  model_.with([&](auto& m) {
    m = options_.default_model;
    if (settings.speech_model)
      if (auto row = options_.find_model(*settings.speech_model)) m = *row;
  });
  models_folder_.with([&](auto& f) { f = resolve_models_folder(settings, default_models_folder_); });
  models_dir_is_custom_.with([&](bool& v) { v = settings.models_dir.has_value(); });
  store_status(initial_model_status(*this));
}

std::optional<std::string> SpeechModelManager::language() const { return language_.copy(); }
// The value is written before the generation is raised. A load that reads the new generation
// therefore also sees the new value; one that read the old generation is discarded whichever value
// it saw. The other choice setters keep the same order.
void SpeechModelManager::set_language(std::optional<std::string> l) {
  language_.with([&](auto& v) { v = std::move(l); });
  bump_choice();
}
SpeechModelSpec SpeechModelManager::model() const { return model_.copy(); }
void SpeechModelManager::set_model(const SpeechModelSpec& m) {
  model_.with([&](auto& v) { v = m; });
  bump_choice();
}
std::shared_ptr<LoadedSpeechModel> SpeechModelManager::loaded() const { return loaded_.copy(); }
// Empties the slot and hands its model to the caller, so when the result is ignored the reference
// is released after the lock is gone.
std::shared_ptr<LoadedSpeechModel> SpeechModelManager::take_loaded() {
  return loaded_.with([](auto& v) { return std::exchange(v, nullptr); });
}
// The generation is compared and the model swapped under the status lock, the same lock
// `bump_choice` takes, so no choice can change between the two. Locks nest as status first, then
// loaded; taking them the other way round elsewhere could deadlock.
bool SpeechModelManager::put_loaded_of_choice(std::uint64_t generation, std::shared_ptr<LoadedSpeechModel> m) {
  std::shared_ptr<LoadedSpeechModel> old;
  const bool put = status_.with([&](StoredStatus&) {
    if (generation_.load() != generation) return false;
    old = loaded_.with([&](auto& v) { return std::exchange(v, std::move(m)); });
    return true;
  });
  return put;  // `old` goes here, outside both locks (it may destroy a recognizer).
}
// Removes the model only if the slot still holds this very object, so a model put in by another
// load stays. The old pointer is released after the lock.
void SpeechModelManager::drop_loaded_if(const std::shared_ptr<LoadedSpeechModel>& m) {
  auto old = loaded_.with([&](auto& v) { return v == m ? std::exchange(v, nullptr) : nullptr; });
}
fs::path SpeechModelManager::models_folder() const { return models_folder_.copy(); }
void SpeechModelManager::set_models_folder(fs::path p) {
  models_folder_.with([&](auto& v) { v = std::move(p); });
  bump_choice();
}
bool SpeechModelManager::models_dir_is_custom() const { return models_dir_is_custom_.copy(); }
void SpeechModelManager::set_models_dir_is_custom(bool v) {
  models_dir_is_custom_.with([&](bool& c) { c = v; });
}
ModelStatus SpeechModelManager::status() const {
  return status_.with([](const StoredStatus& s) { return s.status; });
}
// The number is assigned and the status replaced under one lock, so the stored status carries the
// highest number given out. After 7, the next status is 8 whatever `seq` the caller passed in.
ModelStatus SpeechModelManager::store_status(ModelStatus s) {
  return status_.with([&](StoredStatus& st) {
    s.seq = ++st.seq;
    st.status = std::move(s);
    return st.status;
  });
}
// Returns none, and uses up no sequence number, when the choice has moved on since `generation`
// was read.
std::optional<ModelStatus> SpeechModelManager::store_status_of_choice(std::uint64_t generation, ModelStatus s) {
  return status_.with([&](StoredStatus& st) -> std::optional<ModelStatus> {
    if (generation_.load() != generation) return std::nullopt;
    s.seq = ++st.seq;
    st.status = std::move(s);
    return st.status;
  });
}
void SpeechModelManager::bump_choice() {
  // Under the status lock: a store for the older choice happens wholly before the change or not at all.
  status_.with([&](StoredStatus&) { generation_.fetch_add(1); });
}
std::optional<CancelFlag> SpeechModelManager::install_cancel() const { return install_cancel_.copy(); }
// Test and set happen under one lock, so of two simultaneous requests one gets the slot and the
// other false. Whoever gets true must see to it that `end_install` is called, or later installs
// are refused.
bool SpeechModelManager::begin_install(CancelFlag flag) {
  return install_cancel_.with([&](auto& v) {
    if (v) return false;
    v = std::move(flag);
    return true;
  });
}
void SpeechModelManager::end_install() {
  install_cancel_.with([](auto& v) { v.reset(); });
}

// Keeps one bit per kind: kind 3 maps to bit value 8, so its first failure returns true and later
// ones false until `clear_failures`. The kind's numeric value must stay below 32 for the shift to
// be valid.
bool SpeechModelManager::first_failure_of_kind(ModelErrorKind kind) {
  return failures_told_.with([&](std::uint32_t& told) {
    const std::uint32_t bit = 1U << static_cast<unsigned>(kind);
    const bool first = (told & bit) == 0;
    told |= bit;
    return first;
  });
}
void SpeechModelManager::clear_failures() {
  failures_told_.with([](std::uint32_t& told) { told = 0; });
}

namespace {

// An emit can fail by returning an error or by throwing; both end as a warning. The status is
// stored by then, so a failed event does not stop the load or install that reported it.
void emit_model_status(ModelHost& host, const ModelStatus& stored) {
  std::optional<std::string> err;
  try {
    err = host.emit(kModelEvent.name, event_text(kModelEvent, stored));
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (err) log::warn("could not emit the model status", {{"error", *err}});
}

}  // namespace

// Returns the stored copy, which carries the sequence number the argument lacks; a reply to the
// page should use this one.
ModelStatus publish_model_status(ModelHost& host, SpeechModelManager& m, const ModelStatus& s) {
  const ModelStatus stored = m.store_status(s);
  emit_model_status(host, stored);
  return stored;
}

// False means the choice changed and nothing was stored or emitted, which tells a load to give up.
bool publish_model_status_of_choice(ModelHost& host, SpeechModelManager& m, std::uint64_t generation,
                                    const ModelStatus& s) {
  const auto stored = m.store_status_of_choice(generation, s);
  if (!stored) return false;
  emit_model_status(host, *stored);
  return true;
}

bool selected_speech_model_ready(const SpeechModelManager& m) {
  const auto folder = m.models_folder();
  const auto row = m.model();
  return speech_model_marker_valid(folder, row);
}

fs::path speech_model_paths(const SpeechModelManager& m) { return m.models_folder() / std::string(m.model().id); }

ModelStatus initial_model_status(const SpeechModelManager& m) {
  const bool ready = selected_speech_model_ready(m);
  return status_of(m.model(), ready ? "loading" : "missing", ready);
}

// Runs on the calling thread and blocks until the engine is built. It returns nothing: the outcome
// is seen in the published status and in the loaded slot.
void load_speech_model(ModelHost& host, SpeechModelManager& m) {
  // Read before the model, folder and language. If it were read after them, a change in between
  // would pair old values with the new generation, and the outdated load would pass every later
  // check.
  const auto generation = m.choice_generation();
  const auto row = m.model();
  // A choice made while this load ran wins: its own load publishes and fills the slot, and every
  // status of this one is stored only while its choice holds.
  auto discarded = [&](std::uint64_t load_ms) {
    log::info("the speech model choice changed while it was loading; this load is discarded",
              {{"model", row.id}, {"load_ms", load_ms}});
  };
  if (!selected_speech_model_ready(m)) {
    log::info("the speech model is not installed; recording stays disabled until it is",
              {{"model", row.id}, {"dir", m.models_folder()}});
    publish_model_status_of_choice(host, m, generation, status_of(row, "missing", false));
    return;
  }
  if (!publish_model_status_of_choice(host, m, generation, status_of(row, "loading", true))) return discarded(0);
  const auto folder = m.models_folder();
  const auto language = m.language();
  const auto model_dir = folder / std::string(row.id);
  const auto& vad_file = m.options().vad_file;
  std::optional<fs::path> vad;
  // Without a valid marker for the voice activity model the path stays empty and the load goes on
  // without it, so that model is optional.
  if (model_file_marker_valid(folder, vad_file)) vad = folder / vad_file.id / vad_file.file;
  RecognizerSettings settings;
  settings.language = resolve_model_language(
      row, language ? std::optional<std::string_view>(*language) : std::optional<std::string_view>());
  settings.family = row.family;
  const auto start = std::chrono::steady_clock::now();
  // A builder supplied in the options replaces the real engine factory; both receive the same
  // arguments and give the same kind of result.
  auto built = m.options().build ? m.options().build(model_dir, vad, settings, kDictationVadSettings)
                                 : create_speech_engine(model_dir, vad, settings, kDictationVadSettings);
  const auto load_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  // Checked before the result is looked at, so a build that failed for an abandoned choice is
  // logged as discarded and not as an error.
  if (m.choice_generation() != generation) return discarded(load_ms);
  if (!built) {
    log::error("the speech model is installed but would not load",
               {{"model", row.id}, {"error", built.error().message()}, {"load_ms", load_ms}});
    if (!publish_model_status_of_choice(host, m, generation,
                                        status_of(row, "failed", true, false, built.error().message())))
      discarded(load_ms);
    return;
  }
  log::info("speech model loaded", {{"model", row.id},
                                    {"engine", "sherpa-onnx"},
                                    {"gated", built->vad_model.has_value()},
                                    {"num_threads", settings.num_threads},
                                    {"load_ms", load_ms}});
  // A local reference is kept so that `drop_loaded_if` can later recognise this load's own model
  // by identity.
  auto mine = std::make_shared<LoadedSpeechModel>(std::move(*built));
  // The swap happens only while this load's choice holds, so a newer load's model is never replaced;
  // a choice made after the swap but before this status is stored refuses the status, and this
  // load takes its model out again unless a newer load has already put its own in.
  if (!m.put_loaded_of_choice(generation, mine)) return discarded(load_ms);
  if (!publish_model_status_of_choice(host, m, generation, status_of(row, "ready", true, true))) {
    m.drop_loaded_if(mine);
    discarded(load_ms);
  }
}

// Returns at once; progress reaches the caller through published statuses. The host is captured as
// a shared pointer, so it lives at least as long as the thread's function. If the thread cannot
// start, the failure is only logged.
void spawn_speech_model_load(const HostPtr& host, const ManagerPtr& m) {
  // The manager keeps the thread, so it holds the manager by reference only: the manager's end joins it.
  auto started = m->threads.start("kivo-model-load", [host, m = m.get()] { load_speech_model(*host, *m); });
  if (!started) log::error("cannot spawn the model loading thread", {{"error", started.error().message()}});
}

// The slot is taken before anything is published, so a second request changes nothing and gets the
// current status. From there the install thread releases the slot, or this function does if the
// thread does not start.
ModelStatus install_model(const HostPtr& host, const ManagerPtr& m) {
  if (!m->begin_install(CancelFlag())) {
    log::debug("an install is already running; ignoring the request");
    return m->status();
  }
  const auto row = m->model();
  // The reply is the status as stored: its sequence number places it before whatever the install
  // thread publishes next, so a page that gets this reply after the thread's events keeps those.
  const ModelStatus checking = publish_model_status(*host, *m, status_of(row, "checking", false));
  auto started = m->threads.start("kivo-model-install", [host, m = m.get()](std::stop_token stop) {
    // A stop of the manager's threads cancels the download as the user's cancel does.
    const std::stop_callback cancel_on_stop(stop, [m] {
      if (auto flag = m->install_cancel()) flag->cancel();
    });
    model_install_thread(*host, *m);
  });
  if (!started) {
    log::error("cannot spawn the model install thread", {{"error", started.error().message()}});
    // No thread exists to release the slot here, and leaving it taken would refuse every later
    // install.
    m->end_install();
    // Published too, so the page does not stay on "checking".
    return publish_model_status(*host, *m,
                                status_of(m->model(), "failed", false, false, "The download could not be started."));
  }
  return checking;
}

ModelStatus cancel_model_install(ModelHost& host, SpeechModelManager& m) {
  if (auto flag = m.install_cancel()) {
    log::info("model download cancelled by the user");
    // Held across the cancel and the publish. `report_install_phase` takes the same hold before it
    // tests the flag, so a report either finishes before the pause message or sees the cancel and
    // stays silent; a late "downloading" cannot overwrite the message.
    auto reports = m.hold_install_reports();
    flag->cancel();
    publish_model_status(
        host, m, status_of(m.model(), "missing", false, false, "Download paused. It will resume where it stopped."));
  }
  return m.status();
}

// Called by the installer for each step. The status starts as "checking" and each case changes
// what differs, so that phase needs no work of its own.
void report_install_phase(ModelHost& host, SpeechModelManager& m, const SpeechModelSpec& row, const CancelFlag& cancel,
                          const InstallPhase& p) {
  auto reports = m.hold_install_reports();
  if (cancel.is_cancelled()) return;
  ModelStatus s = status_of(row, "checking", false);
  switch (p.kind) {
    case InstallPhaseKind::checking:
      break;
    case InstallPhaseKind::downloading:
      s.phase = "downloading";
      s.received = p.received;
      s.total = p.total;
      break;
    case InstallPhaseKind::verifying:
      s.phase = "verifying";
      break;
    case InstallPhaseKind::unpacking:
      s.phase = "unpacking";
      break;
    case InstallPhaseKind::installed:
      // An installed archive is shown as "loading" because the install thread goes straight on to
      // load the model; "ready" comes from the load itself.
      s.phase = "loading";
      s.installed = true;
      break;
    case InstallPhaseKind::failed:
      s.phase = "failed";
      s.message = p.message;
      break;
  }
  publish_model_status(host, m, s);
}

// Body of the install thread. It expects the slot to be taken already and does nothing but release
// it if no flag is there. The model is installed first, then the voice activity file, then the
// load runs on this same thread, and the slot is released after that.
void model_install_thread(ModelHost& host, SpeechModelManager& m) {
  auto flag = m.install_cancel();
  if (flag) {
    // Row and folder are read once, so the archive, the voice activity file and each report refer
    // to the same choice for the whole install.
    const auto row = m.model();
    const auto folder = m.models_folder();
    const CancelFlag cancel = *flag;
    auto report = [&](const InstallPhase& p) { report_install_phase(host, m, row, cancel, p); };
    auto installed = install_model_archive(folder, row, cancel, report, m.options().download);
    if (!installed) {
      // A cancel is no failure: `cancel_model_install` has its own message for it, so it is
      // neither logged as an error nor notified.
      if (installed.error().kind() != ModelErrorKind::cancelled) {
        log::error("the speech model could not be installed", {{"error", installed.error().message()}});
        // Repeated failures of one kind notify once. A successful install clears the record, so
        // the next failure is told again.
        if (m.first_failure_of_kind(installed.error().kind()))
          host.post_notification("model", "Speech model download failed", "Try again in Settings.");
      }
    } else {
      m.clear_failures();
      log::info("speech model installed", {{"dir", *installed}});
      // Comes before the load because the load looks for this file's marker when it builds the
      // engine. A failure here is only a warning, and the speech model still loads.
      auto vad = install_model_file(folder, m.options().vad_file, cancel, {}, m.options().download);
      if (!vad)
        log::warn(
            "the voice activity model could not be installed; dictations will feed the recognizer from the "
            "first sample",
            {{"error", vad.error().message()}});
      load_speech_model(host, m);
      // The load returns no result, so the slot shows whether it worked.
      if (m.loaded())
        host.post_notification("model", "Speech model installed", "Hold your push-to-talk key to dictate.");
      else
        host.post_notification("model", "Speech model did not load", "Open Settings for details.");
    }
  }
  m.end_install();
}

// Refuses an unknown id or a running download before touching anything. After that the switch
// takes effect in memory first and is saved last, so an error about saving means the new model is
// already in use for this run.
std::expected<ModelStatus, std::string> set_speech_model(const HostPtr& host, const ManagerPtr& m,
                                                         std::string_view id) {
  auto row = m->options().find_model(id);
  if (!row) return std::unexpected(std::string(id) + "' is not a speech model this build ships");
  if (m->install_running()) return std::unexpected("a model download is running. Cancel it before switching models.");
  ModelStatus result;
  // Choosing the current model again reloads nothing, but the id is still written to the settings
  // below.
  if (m->model().id == row->id) {
    result = m->status();
  } else {
    // The choice is changed before the slot is emptied. In the other order a load still running
    // for the old model could put it back between the two steps, where it would remain under the
    // new choice.
    m->set_model(*row);
    m->take_loaded();
    log::info("the speech model was switched", {{"model", row->id}});
    if (selected_speech_model_ready(*m)) {
      result = status_of(*row, "loading", true);
      publish_model_status(*host, *m, result);
      spawn_speech_model_load(host, m);
    } else {
      result = status_of(*row, "missing", false);
      publish_model_status(*host, *m, result);
    }
  }
  auto saved = host->update_settings([&](Settings& s) { s.speech_model = std::string(id); });
  if (!saved)
    return std::unexpected("the model was switched but the choice could not be saved: " + saved.error().message());
  return result;
}

// Follows the same pattern as the model switch, except that without an installed model there is
// nothing to reload and the status stays as it was.
std::expected<ModelStatus, std::string> set_speech_language(const HostPtr& host, const ManagerPtr& m,
                                                            std::optional<std::string_view> language) {
  if (m->install_running())
    return std::unexpected("a model download is running. Cancel it before changing the language.");
  const auto request = trimmed_or_none(language);
  ModelStatus result;
  if (m->language() == request) {
    result = m->status();
  } else {
    const auto row = m->model();
    m->set_language(request);
    // Computed here for the log alone; the load resolves the language again from the stored
    // request. The request itself is kept, so a later model can resolve it differently.
    const auto applied = resolve_model_language(
        row, request ? std::optional<std::string_view>(*request) : std::optional<std::string_view>());
    log::info("the transcription language was changed",
              {{"model", row.id}, {"requested", request ? *request : std::string("none")}, {"applied", applied}});
    if (selected_speech_model_ready(*m)) {
      // The language is part of the settings the recognizer is built with, so the loaded one is
      // dropped and a new one built.
      m->take_loaded();
      result = status_of(row, "loading", true);
      publish_model_status(*host, *m, result);
      spawn_speech_model_load(host, m);
    } else {
      result = m->status();
    }
  }
  auto saved = host->update_settings([&](Settings& s) { s.speech_language = m->language(); });
  if (!saved)
    return std::unexpected("the language was changed but the choice could not be saved: " + saved.error().message());
  return result;
}

// Below 1 GiB it gives whole MiB, from there on GiB with one decimal: 536870912 bytes become "512
// MiB" and 1610612736 become "1.5 GiB".
std::string format_disk_size(std::uint64_t bytes) {
  constexpr std::uint64_t gib = 1ull << 30;
  if (bytes < gib) return fmt::format("{:.0f} MiB", static_cast<double>(bytes) / static_cast<double>(1ull << 20));
  return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / static_cast<double>(gib));
}

// The checks run from cheap to costly, and the manager's choice changes only after all have
// passed. A refused folder may still have been created on disk, because the write test and the
// free space query need it to exist.
std::expected<ModelStatus, std::string> set_models_dir(const HostPtr& host, const ManagerPtr& m,
                                                       std::string_view path) {
  if (host->notes_model_busy())
    return std::unexpected(
        "a meeting-notes download or job is running. Wait for it to finish before changing where models are stored.");
  if (m->install_running() || host->graph_model_busy())
    return std::unexpected("a model download is running. Cancel it before changing where models are stored.");
  const auto row = m->model();
  const std::string text(trim_ascii_space(path));
  // An empty path is the settings pane's "Use the default folder": back to the data folder's own.
  const bool to_default = text.empty();
  // An empty request means the default folder, which works only if the manager was given one.
  if (to_default && m->default_models_folder().empty()) return std::unexpected("Enter a folder path.");
  const fs::path dir = to_default ? m->default_models_folder() : fs::path(text);
  if (!dir.is_absolute())
    return std::unexpected("That is not a full path. Use something like D:\\Kivo\\models. Kivo would read " + text +
                           " relative to wherever it was started from.");
  if (auto exe = host->executable_path();
      exe && exe->has_parent_path() && starts_with_components(dir, exe->parent_path()))
    return std::unexpected(
        "That folder is inside Kivo's own install directory, so an update or uninstall would delete the models. "
        "Choose a folder outside it.");
  std::error_code ec;
  if (fs::exists(dir, ec) && !fs::is_directory(dir, ec)) return std::unexpected("That path is a file, not a folder.");
  // An existing directory is no error here; missing parents are created along with the last
  // folder.
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected("Kivo could not create that folder: " + ec.message() +
                           ". Check the drive is connected and that you can write to it.");
  {
    // Permissions alone do not show whether a write will succeed, so a small file is really
    // written, closed and removed again.
    const auto probe = dir / ".kivo-write-test";
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    int failed_errno = out ? 0 : errno;
    if (out) {
      // The bytes reach the disk at the close: a full disk refuses them there.
      errno = 0;
      out.write("kivo", 4);
      out.close();
      if (!out) failed_errno = errno;
    }
    if (!out) {
      // A probe the disk took only part of goes too.
      fs::remove(probe, ec);
      // A stream may fail without setting `errno`; the generic I/O error then stands in, so the
      // message never reports success as the reason.
      const std::string why = std::error_code(failed_errno ? failed_errno : EIO, std::generic_category()).message();
      return std::unexpected("Kivo cannot write to that folder: " + why +
                             ". Choose one you own, or check the drive is not read-only.");
    }
    fs::remove(probe, ec);
  }
  const auto free = host->disk_free_bytes(dir);
  // Archive and unpacked model exist side by side during an install, so both count: 600 MiB and
  // 936 MiB need 1.5 GiB. A sum that would overflow is held at the maximum instead of wrapping to
  // a small number that would pass.
  const std::uint64_t needed =
      row.archive_bytes > UINT64_MAX - row.unpacked_bytes ? UINT64_MAX : row.archive_bytes + row.unpacked_bytes;
  // If the host cannot tell the free space, the check is skipped rather than refusing the folder.
  if (free.known && free.bytes < needed)
    return std::unexpected("That drive has " + format_disk_size(free.bytes) + " free and " + std::string(row.id) +
                           " needs about " + format_disk_size(needed) +
                           " to install. Kivo keeps the archive and the unpacked model on disk until it finishes.");
  ModelStatus result;
  const auto old = m->models_folder();
  // The same folder written differently keeps the loaded model and the status; no reload is
  // started.
  if (same_path(dir, old)) {
    result = m->status();
    if (to_default) m->set_models_dir_is_custom(false);
  } else {
    m->set_models_folder(dir);
    m->set_models_dir_is_custom(!to_default);
    // Emptied after the folder has changed, for the same reason as in the model switch: a load for
    // the old folder can no longer fill the slot.
    m->take_loaded();
    log::info("the models directory was changed; installed models are not moved", {{"from", old}, {"to", dir}});
    if (selected_speech_model_ready(*m)) {
      result = status_of(row, "loading", true);
      publish_model_status(*host, *m, result);
      spawn_speech_model_load(host, m);
    } else {
      result = status_of(row, "missing", false);
      publish_model_status(*host, *m, result);
    }
  }
  host->refresh_other_models(m->models_folder());
  auto saved = host->update_settings([&](Settings& s) {
    // Going back to the default removes the saved path instead of saving the default's current
    // location, so the next start resolves it afresh.
    if (to_default)
      s.models_dir.reset();
    else
      s.models_dir = m->models_folder().string();
  });
  if (!saved)
    return std::unexpected("the folder was changed but the choice could not be saved: " + saved.error().message());
  return result;
}

}  // namespace kivo::stt
