// The system family: the system options (launch at login, the overlay, notifications, typing as the
// speaker pauses, typed or pasted text), context awareness, where the data lives, and https links
// opened in the user's browser.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/core/log.hpp"
#include "kivo/core/spawn.hpp"
#include "kivo/core/thread_group.hpp"
#include "kivo/ipc/arg_records.hpp"
#include "kivo/store/paths.hpp"

#include "command_interface.hpp"
#include "command_support.hpp"
#include "desktop.hpp"

extern char** environ;

namespace kivo::desktop {

AppResult<void> apply_launch_at_login_entry(bool enabled) {
  if (!enabled) {
    std::error_code ec;
    const fs::path entry = autostart_entry_path();
    if (entry.empty() || !fs::exists(fs::symlink_status(entry, ec))) {
      log::debug("no launch-at-login value to remove", {}, kCommandsTarget);
      return {};
    }
    if (auto r = set_launch_at_login(false, {}); !r)
      return std::unexpected(r.error().within("the startup entry could not be changed"));
    log::info("launch at login applied", {{"enabled", false}}, kCommandsTarget);
    return {};
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return app_error("Kivo cannot find its own executable to register: " + ec.message());
  if (auto r = set_launch_at_login(true, exe); !r)
    return std::unexpected(r.error().within("the startup entry could not be changed"));
  log::info("launch at login applied", {{"enabled", true}}, kCommandsTarget);
  return {};
}

namespace {

// Collects the exit of every program spawn_detached starts, so that none is left behind as a zombie:
// one short thread per program waits on the program's pidfd and on its own stop, which the end of
// the process asks (a program still running then is left to the system).
class ChildReaper {
 public:
  void watch(pid_t pid) {
    if (auto r = threads_.start("kivo-reap", [pid](std::stop_token stop) { reap(pid, stop); }); !r)
      log::warn("the exit of a started program will not be collected", {{"error", r.error().message()}},
                kCommandsTarget);
  }

 private:
  static void reap(pid_t pid, const std::stop_token& stop) {
    const int child = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    bool exited = true;
    if (child >= 0 && wake >= 0) {
      const std::stop_callback on_stop(stop, [wake] {
        const std::uint64_t one = 1;
        // A full pipe already holds a wake-up.
        (void)!::write(wake, &one, sizeof one);
      });
      pollfd fds[2] = {{child, POLLIN, 0}, {wake, POLLIN, 0}};
      while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
      }
      exited = fds[0].revents != 0;
    }
    // Without a pidfd the wait cannot be woken; it blocks until the program exits.
    int status = 0;
    if (exited)
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    if (child >= 0) ::close(child);
    if (wake >= 0) ::close(wake);
  }

  ThreadGroup threads_;
};

ChildReaper& child_reaper() {
  static ChildReaper reaper;
  return reaper;
}

}  // namespace

AppResult<void> spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The program is found on PATH and given its arguments as they are: no shell reads them. It starts
  // with none of the quit signals Kivo's threads block.
  const DefaultSignalsSpawnAttr attr;
  const int rc = posix_spawnp(&pid, args[0], nullptr, attr.get(), args.data(), environ);
  if (rc != 0) return app_error(std::strerror(rc));
  // Not watched: only its exit is collected.
  child_reaper().watch(pid);
  return {};
}

BrowserLauncher& browser_launcher() {
  static BrowserLauncher launcher = [](const std::string& url) { return spawn_detached({"xdg-open", url}); };
  return launcher;
}

std::optional<std::string> check_external_link(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme) || url.size() == kScheme.size()) return "only https links can be opened";
  if (url.size() > 2048) return "that link is too long to open";
  for (std::size_t i = 0; i < url.size();) {
    const auto b = static_cast<unsigned char>(url[i]);
    char32_t c = b;
    std::size_t n = 1;
    if (b >= 0xf0 && i + 3 < url.size()) {
      c = ((b & 0x07u) << 18) | ((url[i + 1] & 0x3fu) << 12) | ((url[i + 2] & 0x3fu) << 6) | (url[i + 3] & 0x3fu);
      n = 4;
    } else if (b >= 0xe0 && i + 2 < url.size()) {
      c = ((b & 0x0fu) << 12) | ((url[i + 1] & 0x3fu) << 6) | (url[i + 2] & 0x3fu);
      n = 3;
    } else if (b >= 0xc0 && i + 1 < url.size()) {
      c = ((b & 0x1fu) << 6) | (url[i + 1] & 0x3fu);
      n = 2;
    }
    const bool control = c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    const bool space = c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
                       c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
    if (control || space || c == '"' || c == '\'') return "that link cannot be opened as written";
    i += n;
  }
  return std::nullopt;
}

namespace {

struct SystemOptionsChange {
  ipc::SystemOptions options;
};
template <class F>
void describe(F& f, SystemOptionsChange& a) {
  f.record("SystemOptionsChange");
  f("options", a.options);
}

ipc::Answer set_system_options(const shell::AppHandle&, AppState& state, const ipc::Call&,
                               const SystemOptionsChange& a) {
  const auto& o = a.options;
  const bool was_on = with_app_settings(state, [](const Settings& s) { return s.launch_at_login; });
  if (o.launch_at_login != was_on)
    if (auto r = apply_launch_at_login_entry(o.launch_at_login); !r) return fail(r.error().message());
  auto change = change_settings(state, [&](Settings& s) {
    s.launch_at_login = o.launch_at_login;
    s.hud_enabled = o.hud_enabled;
    s.notifications_enabled = o.notifications_enabled;
    s.inject_on_pause = o.inject_on_pause;
    s.injection = o.injection;
  });
  if (!change.saved) return fail("the change is in force but could not be saved", change.saved.error().message());
  log::info(
      "system options changed",
      {{"hud", o.hud_enabled}, {"notifications", o.notifications_enabled}, {"launch_at_login", o.launch_at_login}},
      kCommandsTarget);
  return answer_settings(change.copy);
}

// Whether a setting is on.
struct Switch {
  bool enabled = false;
};
template <class F>
void describe(F& f, Switch& a) {
  f.record("Switch");
  f("enabled", a.enabled);
}

ipc::Answer set_context_awareness(const shell::AppHandle&, AppState& state, const ipc::Call&, const Switch& a) {
  auto change = change_settings(state, [&](Settings& s) { s.context_awareness = a.enabled; });
  return answer_settings_change(change, "context awareness changed but could not be saved");
}

// Where the program keeps its files (a path that is not valid UTF-8 fails the answer).
struct DataPaths {
  fs::path config, database, models, logs, meetings, dictations;
};
template <class F>
void describe(F& f, DataPaths& p) {
  f.record("DataPaths");
  f("config", p.config);
  f("database", p.database);
  f("models", p.models);
  f("logs", p.logs);
  f("meetings", p.meetings);
  f("dictations", p.dictations);
}

ipc::Answer data_paths(AppState& state) {
  const fs::path& d = state.data_dir;
  return ipc::answer_value(DataPaths{store::config_file_path(d), store::database_path(d), store::default_models_dir(d),
                                     store::logs_dir(d), store::meetings_dir(d), store::dictations_dir(d)});
}

struct ExternalLink {
  std::string url;
};
template <class F>
void describe(F& f, ExternalLink& a) {
  f.record("ExternalLink");
  f("url", a.url);
}

ipc::Answer open_external(const shell::AppHandle&, const ipc::Call&, const ExternalLink& a) {
  const auto& url = a.url;
  if (auto refused = check_external_link(url)) return fail(*refused);
  if (auto r = browser_launcher()(url); !r) {
    log::warn("the browser could not be launched", {{"url", url}, {"error", r.error().message()}}, kCommandsTarget);
    return fail("the link could not be opened");
  }
  log::debug("opened a link in the browser", {{"url", url}}, kCommandsTarget);
  return ipc::answer_null();
}

}  // namespace

void bind_system_commands(CommandBinder& c) {
  c.on("set_system_options", Kind::asynchronous, set_system_options).answers<Settings>();
  c.on("set_context_awareness", Kind::asynchronous, set_context_awareness).answers<Settings>();
  c.on("data_paths", Kind::synchronous,
       [](const shell::AppHandle&, AppState& state, const ipc::Call&) { return data_paths(state); })
      .takes_nothing()
      .answers<DataPaths>();
  c.on_app("open_external", Kind::synchronous, open_external).answers<void>();
}

}  // namespace kivo::desktop
