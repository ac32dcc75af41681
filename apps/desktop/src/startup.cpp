// Start-up: from the process entry to the window event loop, on the main thread. `run`, at the end
// of this file, reads as the list of its steps; each step is a function above it with one job.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include "kivo/core/console.hpp"
#include "kivo/core/log.hpp"
#include "kivo/core/settings_file.hpp"
#include "kivo/core/thread.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/meeting/recovery.hpp"
#include "kivo/shell/gtk.hpp"
#include "kivo/shell/headless.hpp"
#include "kivo/shell/test_transport.hpp"
#include "kivo/store/audio_retention.hpp"
#include "kivo/store/database_check.hpp"
#include "kivo/store/graph/ontology_pack_io.hpp"
#include "kivo/store/paths.hpp"

#include "chat/chat.hpp"
#include "command_support.hpp"
#include "desktop.hpp"
#include "instance.hpp"
#include "notes/hub.hpp"
#include "notification_records.hpp"
#include "subsystems.hpp"

namespace kivo::desktop {

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

constexpr std::uint32_t kNotificationRetentionDays = 30;
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr auto kThreadsEndWait = std::chrono::seconds(10);

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Runs generate_context on a thread of its own with an 8 MiB stack and waits for it.
shell::Context run_generate_context() {
  struct Job {
    shell::Context context;
    bool panicked = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t tid;
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    try {
      j->context = generate_context();
    } catch (...) {
      report_panic(std::current_exception());
      j->panicked = true;
    }
    return nullptr;
  };
  const int rc = pthread_create(&tid, &attr, body, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) kivo::panic("unable to create thread with 8MiB stack");
  pthread_join(tid, nullptr);
  if (job.panicked) {
    console::write("the generated configuration panicked during creation\n");
    console::exit_process(101);
  }
  return std::move(job.context);
}

int g_signal_pipe[2] = {-1, -1};

extern "C" void forward_quit_signal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  // In a signal handler: a full pipe already holds a wake-up, so a lost byte changes nothing.
  (void)!::write(g_signal_pipe[1], &b, 1);
}

// SIGINT and SIGTERM run the same orderly quit as the tray's Quit. The handler only forwards the
// signal's number to kivo-signals: whichever thread the signal lands on (libraries of the window
// system may start threads of their own before the quit signals are blocked), it is served. The
// watch is owned by the event loop's run: its end writes a 0, which no signal has, and joins it.
class SignalWatch {
 public:
  SignalWatch(const shell::AppHandle& app, sigset_t set);
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() { threads_.stop_and_join(); }

 private:
  ThreadGroup threads_;
};

SignalWatch::SignalWatch(const shell::AppHandle& app, sigset_t set) {
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) {
    log::warn("no signal watch; SIGINT and SIGTERM end the process without an orderly quit",
              {{"error", std::strerror(errno)}});
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  struct sigaction sa {};
  sa.sa_handler = forward_quit_signal;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the handler may run late, after the interrupted call returns (ThreadSanitizer
  // defers every handler to the thread's next intercepted call), so the watch's read must come back
  // with EINTR instead of being restarted into a wait that nothing else ends.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  auto t = threads_.start("kivo-signals", [app, set](std::stop_token stop) {
    // This thread always takes the quit signals, so one blocked everywhere else still arrives.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    const std::stop_callback wake(stop, [] { forward_quit_signal(0); });
    for (;;) {
      unsigned char sig = 0;
      const ssize_t n = ::read(g_signal_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || sig == 0) return;
      log::info("quit signal received", {{"signal", int(sig)}});
      if (!app.run_on_main_thread([app] { quit_app(app, "signal"); })) return;
    }
  });
  if (!t) {
    log::warn("no signal watch; SIGINT and SIGTERM end the process without an orderly quit",
              {{"error", t.error().message()}});
    sigset_t s = set;
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
  }
}

}  // namespace

namespace {
bool g_fatal_dialog = false;  // set by `run` unless the windows are to stay off the display
}  // namespace

void exit_fatal(std::string_view message, std::string_view error) {
  std::string line = "kivo: ";
  line.append(message).append(": ").append(error).append("\n");
  console::write(line);
  if (g_fatal_dialog && shell::gtk::display_available()) {
    // A person who started Kivo from the desktop entry sees no terminal. While the dialog waits, a
    // quit signal ends the process as it would have ended without the dialog.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    line.pop_back();
    shell::gtk::show_error_dialog("Kivo could not start", line);
  }
  console::exit_process(1);
}

fs::path resolve_data_dir() {
  if (std::string d = env("KIVO_DATA_DIR"); !d.empty()) return fs::path(d);
  if (std::string x = env("XDG_DATA_HOME"); !x.empty() && fs::path(x).is_absolute()) return fs::path(x) / "Kivo";
  std::string home = env("HOME");
  if (home.empty()) exit_fatal("cannot resolve %APPDATA%", "no configuration directory");
  return fs::path(home) / ".local" / "share" / "Kivo";
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

AppResult<InstanceLock> InstanceLock::acquire(const fs::path& data_dir) {
  const fs::path p = data_dir / "kivo.lock";
  int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return app_error("cannot open " + p.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return app_error("Kivo is already running with the data folder " + data_dir.string());
    return app_error("cannot lock " + p.string() + ": " + std::strerror(e));
  }
  return InstanceLock(fd);
}

namespace {

// ---- The steps of `run`, in their order.

// Every thread started from here on inherits the blocked quit signals; one thread waits for them.
sigset_t block_quit_signals() {
  sigset_t quit_signals;
  sigemptyset(&quit_signals);
  sigaddset(&quit_signals, SIGINT);
  sigaddset(&quit_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit_signals, nullptr);
  return quit_signals;
}

// The data folder and its subfolders; without them nothing can start.
fs::path prepare_data_folder() {
  fs::path data_dir = resolve_data_dir();
  if (auto r = store::create_data_folders(data_dir); !r)
    exit_fatal("cannot create the application data directory", r.error().message());
  return data_dir;
}

// A second Kivo on the same folder would type every dictation twice: keep it out before it touches
// the log, the database or the settings.
// A launch while Kivo runs brings the running one's window forward and ends well.
InstanceLock keep_out_a_second_instance(const fs::path& data_dir) {
  auto instance = InstanceLock::acquire(data_dir);
  if (!instance) {
    if (ask_running_instance_to_show(data_dir)) {
      console::write("Kivo is already running; its window was brought forward.\n");
      console::exit_process(0);
    }
    exit_fatal("cannot start", instance.error().message());
  }
  return std::move(*instance);
}

// The channel later launches reach this one by; without it they only hear that Kivo runs.
std::unique_ptr<InstanceChannel> listen_for_later_launches(const fs::path& data_dir) {
  auto channel = InstanceChannel::open(data_dir);
  if (!channel) {
    log::warn("a second launch cannot bring the window forward", {{"error", channel.error().message()}});
    return nullptr;
  }
  return std::move(*channel);
}

}  // namespace

bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return (type && std::string_view(type) == "wayland") || (display && *display);
}

namespace {

// Said once at the start of a Wayland session: what does not work there. Answers whether it is one.
bool tell_of_wayland_session() {
  if (!wayland_session()) return false;
  log::warn(
      "a Wayland session: the push-to-talk key is heard, and dictations are typed, only in windows that run under "
      "XWayland",
      {{"session_type", std::getenv("XDG_SESSION_TYPE") ? std::getenv("XDG_SESSION_TYPE") : ""},
       {"wayland_display", std::getenv("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : ""}});
  return true;
}

// Whether the desktop shows tray icons. Windows that are not on a display have no desktop to ask, and
// keep what is said of the tray.
bool desktop_shows_tray(const LaunchOptions& options) {
  return options.headless || !shell::gtk::display_available() || shell::gtk::tray_host_available();
}

// The window opens at the start until onboarding is done, and on a desktop that shows no tray icons
// (the program could not be reached otherwise).
bool open_window_at_start(bool onboarding_pending, bool tray_shown) {
  if (onboarding_pending) return true;
  if (tray_shown) return false;
  log::info("this desktop shows no tray icons; the window opens at the start");
  return true;
}

log::LogWriterGuard start_logging(const fs::path& data_dir, bool page_console) {
  log::LogWriterGuard guard = log::init_logging(store::logs_dir(data_dir));
  // The speech runtime and other libraries write to standard error; their lines belong in the log.
  // --page-console asks for the pages' console messages on the terminal (the web engine writes them to
  // standard error), so standard error then stays as it is.
  if (!page_console && !console::route_stderr_into_log()) log::warn("standard error could not be routed into the log");
  log::info("kivo starting", {{"version", kVersion}, {"root", data_dir}, {"debug", kDebugBuild}});
  return guard;
}

// A file the check found damaged that cannot be opened either: the person is told which file it is,
// where its copy is, and what lets Kivo start again.
store::Connection open_database_or_exit(const fs::path& data_dir, const store::DatabaseCheck& check) {
  auto opened = store::open_database(store::database_path(data_dir));
  if (!opened) {
    const std::string text = opened.error().message();
    log::error("cannot open the database", {{"error", text}});
    std::string told = text;
    if (check.damaged) {
      told += ". " + store::database_path(data_dir).string() + " is damaged";
      told += check.copy ? "; a copy of it was kept at " + check.copy->string() : "";
      told +=
          ". Move it out of the folder, or put back a copy from a backup, and start Kivo again; the recordings "
          "in " +
          data_dir.string() + " are kept and listed again";
    }
    exit_fatal("cannot open the database", told);
  }
  if (log::enabled(log::Level::info, KIVO_LOG_TARGET)) {
    auto v = store::schema_version(*opened);
    log::info("storage ready", {{"schema_version", v ? *v : std::int64_t(-1)}});
  }
  return std::move(*opened);
}

// The person is told what the start-up check found damaged (or rebuilt), and where the copy of the
// file is. Through the notifications, unless they are among the damaged records (or the notice
// cannot be stored): then on the terminal and, on a display, in a dialog, which tells whatever the
// database holds.
void tell_of_damaged_database(store::Connection& db, const store::DatabaseCheck& check) {
  if ((!check.damaged || check.seen_before) && check.rebuilt.empty()) return;
  std::string names;
  for (const auto& t : check.tables) names += (names.empty() ? "" : ", ") + t;
  std::string title = "The database is damaged";
  std::string body;
  if (!check.damaged) {
    title = "The database was repaired";
    body = "Kivo found " + std::string(check.rebuilt.size() == 1 ? "an index" : "indexes") +
           " of its database out of step with the records of " + (names.empty() ? "a table" : names) + " and rebuilt " +
           (check.rebuilt.size() == 1 ? "it" : "them") + " from those records; none was lost.";
    body += check.copy ? " A copy of the file as it was is kept at " + check.copy->string() + "." : "";
  } else {
    body = "Kivo found damage in its database: ";
    body +=
        names.empty() ? "some records may not be readable." : "the records of " + names + " may not all be readable.";
    body += check.copy ? " A copy of the damaged file was kept at " + check.copy->string() + "."
                       : " No copy of the damaged file could be kept.";
  }
  const bool inbox_damaged = std::ranges::find(check.tables, std::string("notifications")) != check.tables.end();
  bool stored = false;
  if (!inbox_damaged || !check.damaged) {
    NewNotification n{title, body, NotificationKind::info, std::nullopt};
    if (auto r = insert_notification(db, n); !r)
      log::warn("notification not stored", {{"error", r.error().message()}, {"kind", "info"}});
    else
      stored = true;
  }
  if (stored) return;
  console::write("kivo: " + title + ": " + body + "\n");
  if (g_fatal_dialog && shell::gtk::display_available()) shell::gtk::show_error_dialog(title, body);
}

void prune_old_notifications(store::Connection& db) {
  if (auto r = prune_notifications_by_retention(db, kNotificationRetentionDays); !r)
    log::warn("could not prune old notifications", {{"error", r.error().message()}});
}

// The settings of config.toml; the defaults when it cannot be read (a missing file gives them too).
Settings load_settings_or_defaults(const fs::path& config_path) {
  Settings settings;
  if (auto loaded = load_settings(config_path)) {
    settings = std::move(*loaded);
  } else {
    log::error("config.toml could not be read; starting on defaults", {{"error", loaded.error().message()}});
    settings = default_settings();
  }
  log::info("settings loaded", {{"push_to_talk", enum_text(settings.push_to_talk)},
                                {"min_hold_ms", settings.hold.min_hold_ms},
                                {"max_hold_ms", settings.hold.max_hold_ms},
                                {"history_retention", format_retention(settings.history_retention)}});
  return settings;
}

// Only an enabled setting is applied; an existing entry is left alone otherwise.
void apply_launch_at_login(const Settings& settings) {
  if (!settings.launch_at_login) return;
  if (auto r = apply_launch_at_login_entry(true); !r)
    log::warn("launch at login is set but could not be applied", {{"error", r.error().message()}},
              "kivo_desktop_lib::startup");
}

std::string count_of(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The person is told once what was found and where it is now: the files are not found again.
void tell_of_recordings_without_rows(store::Connection& db, const fs::path& data_dir,
                                     const meeting::FoundWithoutRecord& f) {
  std::string what;
  if (f.dictations > 0) what = count_of(f.dictations, "dictation recording", "dictation recordings");
  if (f.meetings > 0)
    what += (what.empty() ? "" : " and ") +
            count_of(static_cast<std::uint64_t>(f.meetings), "meeting recording", "meeting recordings");
  std::string body = "The database held no record of " + what + " in " + data_dir.string() + ".";
  if (f.meetings > 0)
    body += f.meetings == 1 ? " The meeting is listed again under Meetings."
                            : " The meetings are listed again under Meetings.";
  if (f.dictations > 0)
    body += " The dictation recordings were kept, unchanged, in " + store::kept_recordings_dir(data_dir).string() + ".";
  NewNotification n{"Recordings found without a record", std::move(body), NotificationKind::info, std::nullopt};
  if (auto r = insert_notification(db, n); !r)
    log::warn("notification not stored", {{"error", r.error().message()}, {"kind", "info"}});
}

// Records left behind by an unclean exit and data past its retention; nothing here is fatal. The
// connection becomes the shared store on the way.
store::StoreHandle launch_housekeeping(store::Connection db, const fs::path& data_dir, const Settings& settings,
                                       bool damaged) {
  // A damaged database cannot tell which recordings it knows: nothing is moved, brought back or swept.
  meeting::FoundWithoutRecord found{.whole = false};
  if (!damaged)
    found = meeting::keep_recordings_without_rows(
        db, data_dir, [&](const meeting::FoundWithoutRecord& f) { tell_of_recordings_without_rows(db, data_dir, f); });
  if (auto r = recover_unfinished_meetings(db, data_dir, settings.meeting.keep_audio); !r)
    log::warn("could not reconcile interrupted meetings", {{"error", r.error().message()}});
  else if (*r > 0)
    log::info("meetings recovered from an unclean exit", {{"recovered", *r}});
  if (auto r = sweep_unfinished_notes_jobs(db); !r)
    log::warn("could not recover notes jobs", {{"error", r.error().message()}}, "kivo_desktop_lib::meeting_notes");
  else if (*r > 0)
    log::warn("unfinished notes jobs marked cancelled", {{"rows", *r}}, "kivo_desktop_lib::meeting_notes");
  if (auto r = sweep_unfinished_polish_jobs(db); !r)
    log::warn("could not recover readable-transcript jobs", {{"error", r.error().message()}},
              "kivo_desktop_lib::meeting_notes");
  else if (*r > 0)
    log::warn("unfinished readable-transcript jobs marked cancelled", {{"rows", *r}},
              "kivo_desktop_lib::meeting_notes");
  if (auto r = seed_builtin_ontology(db); !r) {
    log::error("could not seed the ontology pack", {{"error", r.error().message()}});
  } else {
    log::info("ontology pack seeded", {{"classes_added", r->classes_added},
                                       {"classes_updated", r->classes_updated},
                                       {"relations_added", r->relations_added},
                                       {"relations_updated", r->relations_updated},
                                       {"skipped_retired", r->skipped_retired},
                                       {"links_added", r->links_added}});
  }
  if (auto r = requeue_graph_sources(db, {"running"}, false); !r)
    log::warn("could not requeue graph sources", {{"error", r.error().message()}}, "kivo_desktop_lib::graph_engine");
  else if (*r > 0)
    log::warn("graph sources requeued after an unclean exit", {{"sources", *r}}, "kivo_desktop_lib::graph_engine");
  prune_old_meetings(db, data_dir, settings.meeting);
  store::StoreHandle store(std::move(db));
  // An ontology pack import a failure or a quit cut short goes on where it stopped.
  if (auto r = store::graph::finish_pending_ontology_import(store); !r)
    log::error("could not finish the interrupted ontology pack import", {{"error", r.error().message()}});
  else if (*r)
    log::info("interrupted ontology pack import finished",
              {{"classes_added", (*r)->report.classes_added}, {"links_added", (*r)->report.links_added}});
  // In short holds of the store lock, before the audio sweep lets go of the pruned rows' files.
  if (auto pruned = store::prune_history_by_retention(store, settings.history_retention); pruned && *pruned > 0)
    log::info("old dictations removed at launch", {{"pruned", *pruned}});
  if (!found.whole) {
    log::info("no dictation audio swept at launch: the database cannot tell every recording it knows");
  } else if (auto freed = store::sweep_dictation_audio(store, data_dir, settings.dictation_audio_retention);
             freed > 0) {
    log::info("dictation audio swept at launch", {{"freed", freed}});
  }
  return store;
}

// On the first run (no config.toml) the defaults are written and onboarding starts; answers whether
// the main window opens at start.
bool save_defaults_on_first_run(Settings& settings, const fs::path& config_path) {
  std::error_code ec;
  (void)fs::status(config_path, ec);
  if (!ec && fs::exists(config_path, ec)) return !settings.onboarding.completed;
  settings.onboarding.completed = false;
  if (auto r = save_settings(settings, config_path))
    log::info("wrote the default config", {{"path", config_path}});
  else
    log::warn("could not write the default config", {{"error", r.error().message()}});
  return true;
}

std::optional<fs::path> debug_audio_folder(const Settings& settings, const fs::path& data_dir) {
  if (!settings.debug_audio) return std::nullopt;
  fs::path dir = data_dir / "audio";
  log::warn("debug audio capture is ON: every dictation is written to disk", {{"path", dir}});
  return dir;
}

// The speech-model manager, with the model checked but not loaded (the setup hook loads it).
std::shared_ptr<SpeechModelManager> check_speech_model(const Settings& settings, const fs::path& data_dir) {
  auto speech = new_speech_model_manager(settings, data_dir);
  if (auto r = check_sherpa_onnx_version(); !r)
    log::error("no speech engine in this build; dictation will produce no text", {{"error", r.error().message()}});
  log::info("speech model checked", {{"model", speech_model_row(settings.speech_model)},
                                     {"installed", selected_speech_model_ready(*speech)},
                                     {"models_dir", speech->models_folder()},
                                     {"models_dir_from_settings", settings.models_dir.has_value()},
                                     {"language", settings.speech_language}});
  return speech;
}

// The installed keyboard hook and its key events; both absent when the hook failed.
struct KeyboardHook {
  std::unique_ptr<HotkeySource> source;
  std::optional<HotkeyEvents> events;
};

KeyboardHook arm_keyboard_hook(PushToTalkKey key) {
  auto init = platform_link().init_hotkey_hook(key);
  if (!init) {
    log::error("cannot create the keyboard hook", {{"error", init.error().message()}});
    return {};
  }
  if (auto started = platform_link().start_hook_thread(*init); !started) {
    log::error("the keyboard hook was refused; push-to-talk is off", {{"error", started.error().message()}});
    return {};
  }
  log::info("push-to-talk armed", {{"key", enum_text(key)}});
  return {std::move(init->source), std::move(init->events)};
}

// The application over the shell: windows, the media scheme, the state, the commands, the setup
// hook and the window hook. A failure here is a defect of the build (code 101).
std::unique_ptr<shell::App> build_application(std::shared_ptr<AppState> state, SetupCaptures captures,
                                              const LaunchOptions& options) {
  const std::filesystem::path data_dir = state->data_dir;
  shell::Builder builder(run_generate_context());
  builder.native_windows(platform_link().native_window);
  builder.register_async_uri_scheme_protocol("kivo-media", handle_media_request);
  builder.manage<AppState>(std::move(state));
  auto caps = std::make_shared<SetupCaptures>(std::move(captures));
  builder.call_handler(command_call_handler())
      .setup([caps](shell::App& app) { return as_text(setup_app(app, std::move(*caps))); })
      .on_window_event(on_window_event);
  choose_window_shell(builder, options, data_dir);
  auto app = builder.build();
  if (!app) kivo::panic("the application failed to build: " + app.error().text);
  return std::move(*app);
}

// The browser tests' transport, only when the command line asks for it.
std::shared_ptr<shell::TestTransport> start_test_transport_if_asked(const shell::AppHandle& app,
                                                                    const LaunchOptions& options,
                                                                    const fs::path& data_dir) {
  if (!options.test_transport) return nullptr;
  auto t = shell::start_test_transport(
      app, {.token_file = data_dir / kTestTransportFile, .port = options.test_transport_port});
  if (!t) {
    log::error("the test transport could not start", {{"error", t.error().text}});
    return nullptr;
  }
  log::warn("the test transport serves the pages on the loopback interface", {{"origin", (*t)->origin()}});
  return std::move(*t);
}

// Hands the main thread to the event loop; answers the exit code when the loop ends.
// Every thread of the state is stopped and joined once the loop has ended; one that has not ended
// within 10 s is left to the process's exit.
int run_event_loop(shell::App& app, sigset_t quit_signals) {
  const SignalWatch signals(app.handle(), quit_signals);
  const int code = app.run(on_run_event);
  log::info("event loop ended", {{"code", code}});
  if (auto* state = app.handle().try_state<AppState>()) {
    const Clock& clock = system_clock();
    if (!stop_app_threads(*state, clock, clock.now() + kThreadsEndWait))
      log::warn("a thread had not ended; exiting without it",
                {{"timeout_ms", std::chrono::milliseconds(kThreadsEndWait).count()}});
  }
  return code;
}

// "SHA256,BYTES,URL": a digest of 64 hex digits, a size above 0 and an address on the loopback
// interface (the only place a test serves a model from).
AppResult<TestLanguageModel> parse_test_language_model(std::string_view v) {
  const auto refuse = [&] {
    return app_error("--test-language-model takes SHA256,BYTES,http://127.0.0.1:PORT/PATH: " + std::string(v));
  };
  const auto first = v.find(',');
  const auto second = first == std::string_view::npos ? first : v.find(',', first + 1);
  if (second == std::string_view::npos) return refuse();
  TestLanguageModel m;
  m.sha256 = std::string(v.substr(0, first));
  const auto bytes = v.substr(first + 1, second - first - 1);
  m.url = std::string(v.substr(second + 1));
  const bool hex = m.sha256.size() == 64 && m.sha256.find_first_not_of("0123456789abcdef") == std::string::npos;
  auto [p, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), m.bytes);
  const bool size_ok = !bytes.empty() && ec == std::errc() && p == bytes.data() + bytes.size() && m.bytes > 0;
  if (!hex || !size_ok || !m.url.starts_with("http://127.0.0.1:")) return refuse();
  return m;
}

// Pins the test's model file on the hub's selected row; every check of a download stays.
void pin_test_language_model(AppState& state, const std::optional<TestLanguageModel>& pin) {
  if (!pin) return;
  auto& hub = *state.model_hub;
  hub.selected_model.with([&](llm::LanguageModelSpec& s) {
    s.sha256 = pin->sha256;
    s.size_bytes = pin->bytes;
    s.url = pin->url;
  });
  // A test's model is tiny: one thread runs it at full speed, where llama.cpp's workers, which wait
  // for each other by spinning, crawl on a machine whose cores are all busy.
  hub.gen_threads = hub.batch_threads = 1;
  if (state.chat) state.chat->gen_threads = state.chat->batch_threads = 1;
  notes::refresh_notes_model_status(hub, notes::notes_model_location(hub));
  log::warn("the language model is pinned to a test file for this launch", {{"url", pin->url}});
}

}  // namespace

namespace {
bool g_page_automation_allowed = false;  // set before `main` by the test build, never changed after
}  // namespace

// The names of the workspace folder, when one is set and variable recognition is on, read on a
// thread of their own: a slow or vast folder never holds the start, and the code stage has no
// workspace names until the harvest is in. A folder changed meanwhile is the change's to read.
void harvest_workspace_later(const std::shared_ptr<AppState>& state) {
  const Settings settings = settings_copy(*state);
  if (!settings.vibe.workspace) return;
  if (!settings.vibe.enabled || !settings.vibe.identifiers) {
    log::info("a workspace folder is set but variable recognition is off; not reading it");
    return;
  }
  const fs::path folder = *settings.vibe.workspace;
  auto started = state->threads.start("workspace-harvest", [weak = std::weak_ptr(state), folder](std::stop_token stop) {
    WorkspaceScan scan = scan_workspace_names(folder, stop);
    log::info("workspace symbols harvested", {{"files", scan.files},
                                              {"skipped", scan.skipped},
                                              {"symbols", scan.symbols},
                                              {"truncated", scan.truncated},
                                              {"millis", scan.millis}});
    if (scan.files == 0) log::warn("the workspace folder yielded no source files; the symbol table is the shipped one");
    const auto st = weak.lock();
    if (!st || stop.stop_requested()) return;
    with_app_settings(*st, [&](const Settings& now) {
      if (now.vibe.workspace != folder || !now.vibe.enabled || !now.vibe.identifiers) return;
      replace_workspace_symbols(*st->pipeline, std::move(scan.names), now, st->store);
    });
  });
  if (!started) log::warn("the workspace folder cannot be read: no thread", {{"error", started.error().message()}});
}

void allow_page_automation() { g_page_automation_allowed = true; }

AppResult<LaunchOptions> parse_launch_options(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (const auto& a : args) {
    if (a == "--help") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--simulated-devices") {
      o.simulated_devices = true;
    } else if (a == "--page-console") {
      o.page_console = true;
    } else if (a == "--test-transport") {
      o.test_transport = true;
    } else if (a.starts_with("--test-transport=")) {
      const std::string v = a.substr(17);
      unsigned port = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), port);
      if (v.empty() || ec != std::errc() || p != v.data() + v.size() || port > 65535)
        return app_error("the test transport port must be a number from 0 to 65535: " + v);
      o.test_transport = true;
      o.test_transport_port = static_cast<std::uint16_t>(port);
    } else if (a == "--automation" && g_page_automation_allowed) {
      o.automation = true;
    } else if (a.starts_with("--test-language-model=")) {
      o.test_language_model = KIVO_TRY(parse_test_language_model(std::string_view(a).substr(22)));
    } else {
      return app_error("unknown argument " + a);
    }
  }
  if (o.test_language_model && !o.test_transport)
    return app_error("--test-language-model is honoured only together with --test-transport");
  return o;
}

std::string launch_usage() {
  return "Usage: kivo [OPTION]...\n"
         "Speech to text that stays on this computer: push-to-talk dictation into the focused application,\n"
         "meeting recordings with live transcripts and notes, a knowledge graph and a chat over your own\n"
         "material. With no option, Kivo starts in the tray; its window opens at the start until onboarding\n"
         "is done, and always on a desktop that shows no tray icons. Launching Kivo while it runs brings\n"
         "the running Kivo's window forward.\n"
         "\n"
         "  --headless               no windows on the display, even when there is one\n"
         "  --simulated-devices      simulated keyboard, windows and audio, even with real ones\n"
         "  --page-console           the pages' console messages go to standard error\n"
         "  --test-transport[=PORT]  also serve the pages to a browser on 127.0.0.1 (for tests)\n"
         "  --test-language-model=SHA256,BYTES,URL\n"
         "                           pin the language model to a file on 127.0.0.1 for this launch\n"
         "                           (only together with --test-transport)\n"
         "  --help                   print this help and exit\n"
         "  --version                print the version and exit\n"
         "\n"
         "Data: $KIVO_DATA_DIR, else $XDG_DATA_HOME/Kivo (else ~/.local/share/Kivo).\n";
}

std::string version_text() { return "kivo " KIVO_VERSION "\n"; }

void choose_window_shell(shell::Builder& builder, const LaunchOptions& options, const fs::path& data_dir) {
  if (options.headless) {
    log::info("windows are headless, as asked");
    return;
  }
  if (!shell::gtk::display_available()) {
    log::info("no display; windows are headless");
    return;
  }
  if (auto r = shell::gtk::use_display(builder, {.page_console = options.page_console,
                                                 .automation = options.automation,
                                                 .web_data_dir = data_dir.empty() ? fs::path() : data_dir / "webview",
                                                 .quit = [](const shell::AppHandle& app) { quit_app(app, "window"); }});
      !r) {
    log::warn("the display could not be used; windows are headless", {{"error", r.error().text}});
    return;
  }
  log::info("windows on the display");
}

int run(const LaunchOptions& options) {
  mark_main_thread();
  g_fatal_dialog = !options.headless;
  const sigset_t quit_signals = block_quit_signals();
  const fs::path data_dir = prepare_data_folder();
  const InstanceLock instance = keep_out_a_second_instance(data_dir);
  log::LogWriterGuard log_guard = start_logging(data_dir, options.page_console);
  const bool wayland = tell_of_wayland_session();
  auto later_launches = listen_for_later_launches(data_dir);
  choose_device_backends(options.simulated_devices, !options.headless && shell::gtk::display_available());
  const store::DatabaseCheck check = store::check_database_file(store::database_path(data_dir));
  store::Connection db = open_database_or_exit(data_dir, check);
  tell_of_damaged_database(db, check);
  prune_old_notifications(db);
  const fs::path config_path = store::config_file_path(data_dir);
  Settings settings = load_settings_or_defaults(config_path);
  apply_launch_at_login(settings);
  store::StoreHandle store = launch_housekeeping(std::move(db), data_dir, settings, check.damaged);
  const bool tray_shown = desktop_shows_tray(options);
  const bool open_main_window = open_window_at_start(save_defaults_on_first_run(settings, config_path), tray_shown);
  std::optional<fs::path> debug_audio_dir = debug_audio_folder(settings, data_dir);
  SharedPolicy hold_policy = new_shared_hold_policy(settings);
  auto speech = check_speech_model(settings, data_dir);
  auto pipeline = build_text_pipeline_state(settings, {}, store);
  KeyboardHook hook = arm_keyboard_hook(settings.push_to_talk);
  const std::uint64_t hud_show_delay_ms = settings.hold.min_hold_ms;

  auto state =
      assemble_app_state({data_dir, store, std::move(settings), hold_policy, speech, pipeline, std::move(hook.source)});
  state->tray_shown = tray_shown;
  state->wayland_session = wayland;
  pin_test_language_model(*state, options.test_language_model);
  harvest_workspace_later(state);
  SetupCaptures captures = captures_from(*state);
  captures.hotkey_events = std::move(hook.events);
  captures.debug_audio_dir = std::move(debug_audio_dir);
  captures.hud_show_delay_ms = hud_show_delay_ms;
  captures.open_hub_at_start = open_main_window;

  auto app = build_application(std::move(state), std::move(captures), options);
  if (later_launches)
    later_launches->serve([handle = app->handle()] {
      if (auto r = handle.run_on_main_thread([handle] { show_main_window(handle); }); !r)
        log::debug("the window could not be brought forward; the loop has ended", {{"error", r.error().text}});
    });
  auto transport = start_test_transport_if_asked(app->handle(), options, data_dir);
  const int code = run_event_loop(*app, quit_signals);
  // The channel holds a handle to the application: it ends first, so the application and its windows
  // are torn down here on the main thread and never by the channel's thread letting go of the last handle.
  later_launches.reset();
  log_guard.flush();
  return code;
}

}  // namespace kivo::desktop
