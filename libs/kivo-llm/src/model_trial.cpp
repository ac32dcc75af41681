// The trial of a model file in a child program, and the marker that remembers a trial's success.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kivo/core/guarded.hpp"
#include "kivo/core/spawn.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/llm/model_check.hpp"
#include "kivo/llm/notes.hpp"

extern char** environ;

namespace kivo::llm {
namespace {

namespace fs = std::filesystem;

// A trial loads the whole file with its data validated; a released model takes seconds, so this
// only ends a child that hangs.
constexpr auto kTrialTimeLimit = std::chrono::minutes(10);
// Output beyond this is still read, but dropped.
constexpr std::size_t kKeptOutput = 2048;

// Empty until model_trial_program() first needs it or set_model_trial_program() fills it; Guarded
// allows access only inside with().
Guarded<std::optional<fs::path>> g_program;

// What identifies the file's contents cheaply: its size and modification time.
std::optional<std::string> file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ostringstream out;
  // The inode is included so that a different file moved into the same place is noticed even when
  // size and time agree. This text is compared as a whole, so changing its format makes existing
  // markers stop matching and leads to new trials.
  out << "size " << st.st_size << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " inode " << st.st_ino;
  return out.str();
}

bool marker_matches(const fs::path& path) {
  const auto id = file_identity(path);
  if (!id) return false;
  std::ifstream in(model_trial_marker_path(path), std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // The newline write_marker adds was stripped above; the rest must match exactly.
  return text == *id;
}

// Written through a temporary file and a rename; a folder that cannot take it only means the next
// load tries the file again.
void write_marker(const fs::path& path) {
  const auto id = file_identity(path);
  if (!id) return;
  const fs::path marker = model_trial_marker_path(path);
  fs::path tmp = marker;
  tmp += ".tmp";
  {
    // The inner block closes the stream before the rename, so the marker appears under its final
    // name with its text already written.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << *id << "\n";
    if (!out) return;
  }
  std::error_code ec;
  fs::rename(tmp, marker, ec);
  if (ec) fs::remove(tmp, ec);
}

void forget_marker(const fs::path& path) {
  std::error_code ec;
  fs::remove(model_trial_marker_path(path), ec);
}

std::string first_line(std::string text) {
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // When the output has no newline, the cap of kKeptOutput bytes can cut a character in half, so
  // the text is made valid UTF-8 before it goes into a message.
  return to_valid_utf8(text);
}

struct TrialOutcome {
  bool started = false;
  std::string start_error;
  bool timed_out = false;
  int status = 0;
  std::string output;
};

// Starts the program with the role and file as arguments, gathers its standard error through a
// pipe and waits for it to end. When `started` is false only `start_error` means anything;
// otherwise `status` is the raw wait status.
TrialOutcome spawn_trial(const fs::path& program, const fs::path& file, ModelRole role) {
  TrialOutcome out;
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of the started program, while the copy made on descriptor 2
  // below stays open. The child thus holds the write end only as its standard error, and the pipe
  // ends when that closes.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    out.start_error = std::strerror(errno);
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The child starts with default signal handling and nothing blocked, whatever this program set.
  const DefaultSignalsSpawnAttr attr;

  const std::string program_text = program.string();
  const std::string role_text = role == ModelRole::generation ? "generation" : "embedding";
  const std::string file_text = file.string();
  // argv points into the strings above, so they have to live until posix_spawn has returned.
  std::vector<char*> argv{const_cast<char*>(program_text.c_str()), const_cast<char*>(role_text.c_str()),
                          const_cast<char*>(file_text.c_str())};
  // A generation model also writes under the notes grammar, as the meeting notes ask of it.
  if (role == ModelRole::generation) argv.push_back(const_cast<char*>(kNotesGrammar.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&pid, program_text.c_str(), &actions, attr.get(), argv.data(), environ);
  // The parent's write end is closed right after this, on success too: while it stays open, read()
  // would never report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    out.start_error = std::strerror(rc);
    return out;
  }
  out.started = true;

  // Read what the child says until it closes its end, within the time limit.
  const auto deadline = std::chrono::steady_clock::now() + kTrialTimeLimit;
  char buf[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      out.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    // Waits at most a minute at a time; a wait that ends with nothing to read goes round the loop
    // and checks the deadline again.
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    const ssize_t got = ::read(pipe_fds[0], buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // Reading goes on after the cap is reached, because a child writing to a full pipe would block
    // and never finish.
    if (out.output.size() < kKeptOutput)
      out.output.append(buf, static_cast<std::size_t>(std::min<ssize_t>(got, kKeptOutput - out.output.size())));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  // Also reached after the kill above, so a child that timed out is collected and does not remain
  // as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.status = status;
  return out;
}

fs::path default_program() {
  std::error_code ec;
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.is_absolute()) {
    // For a program at /usr/bin/x this gives /usr/lib/kivo/kivo-model-trial; the path built in at
    // compile time is used when no such file exists.
    const auto installed = (exe.parent_path() / ".." / "lib" / "kivo" / "kivo-model-trial").lexically_normal();
    if (fs::is_regular_file(installed, ec)) return installed;
  }
  return KIVO_MODEL_TRIAL_PROGRAM;
}

}  // namespace

fs::path model_trial_marker_path(const fs::path& path) {
  // A hidden file next to the model: /models/a.gguf has /models/.a.gguf.trial-ok.
  return path.parent_path() / ("." + path.filename().string() + ".trial-ok");
}

fs::path model_trial_program() {
  return g_program.with([](std::optional<fs::path>& p) {
    // Looked up once and then kept, so later calls return the same path until
    // set_model_trial_program() replaces it.
    if (!p) p = default_program();
    return *p;
  });
}

void set_model_trial_program(fs::path program) {
  g_program.with([&](std::optional<fs::path>& p) { p = std::move(program); });
}

LlmResult<void> run_model_trial(const fs::path& path, ModelRole role) {
  // Removed before the trial starts, so a trial that fails, or one cut short by this program
  // ending, leaves no earlier success behind.
  forget_marker(path);
  const fs::path program = model_trial_program();
  const TrialOutcome t = spawn_trial(program, path, role);
  if (!t.started)
    return std::unexpected(
        LlmError::load("the model check program " + program.string() + " could not be started: " + t.start_error));
  if (t.timed_out) return std::unexpected(LlmError::load("the model's trial load did not finish in time"));
  const std::string said = first_line(t.output);
  // Tested before the exit code, which has a meaning only for a child that exited by itself. A
  // crash in the model loader ends up here as an error text instead of taking this program down.
  if (WIFSIGNALED(t.status)) {
    std::string text = "the model's trial load ended abnormally (";
    const char* name = ::strsignal(WTERMSIG(t.status));
    text += name ? name : "signal " + std::to_string(WTERMSIG(t.status));
    text += ")";
    if (!said.empty()) text += ": " + said;
    return std::unexpected(LlmError::load(std::move(text)));
  }
  if (!WIFEXITED(t.status) || WEXITSTATUS(t.status) != 0) {
    std::string text = "the model failed its trial load";
    text += said.empty() ? " (exit code " + std::to_string(WEXITSTATUS(t.status)) + ")" : ": " + said;
    return std::unexpected(LlmError::load(std::move(text)));
  }
  write_marker(path);
  return {};
}

// The check for loading a model: the cheap file check runs each time, and the costly trial only
// when no marker matches the file as it is now.
LlmResult<void> vet_model_file(const fs::path& path, const std::string& architecture, ModelRole role) {
  if (auto fault = find_model_file_fault(path, architecture)) {
    forget_marker(path);
    // The loader's own text for a model of another architecture; every other fault names its check.
    if (fault->starts_with("expected a ")) return std::unexpected(LlmError::load(*fault));
    return std::unexpected(LlmError::load("the model file fails a check: " + *fault));
  }
  if (marker_matches(path)) return {};
  return run_model_trial(path, role);
}

// Returns the reason to refuse a file, or nothing when it may be used. Unlike vet_model_file it
// does not consult the marker and runs the trial each time the file check passes; a success leaves
// a marker that spares the next vet_model_file call its trial.
std::optional<std::string> refuse_model_file(const fs::path& path, const std::string& architecture, ModelRole role) {
  if (auto fault = find_model_file_fault(path, architecture)) return fault;
  if (auto tried = run_model_trial(path, role); !tried) return tried.error().detail();
  return std::nullopt;
}

}  // namespace kivo::llm
