#pragma once
// Standard error and the end of the process. Kivo's own console output is its fatal start-up line and
// the panic report; what libraries write to standard error (the speech runtime, the web engine) can be
// routed into the JSON log instead of reaching a terminal.
#include <string_view>

namespace kivo::console {

// From now on the process's standard error (descriptor 2) is a pipe whose lines a thread named
// `kivo-stderr` writes into the log as warnings "a library wrote to standard error" (field `line`,
// target "kivo_core::stderr"). Once per process; false when the pipe or its thread cannot be made,
// and standard error then stays as it was.
bool route_stderr_into_log();

// Writes `text` to the console: the original standard error, routed or not.
void write(std::string_view text);

// Ends the process with `code` at once, without running static destructors: what a routed standard
// error still holds is logged (waiting at most a fifth of a second), every queued log line is
// written, stdio is flushed, then _Exit.
[[noreturn]] void exit_process(int code);

}  // namespace kivo::console
