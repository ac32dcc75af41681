/*
 * Backs the helpers that the graph commands share. Store errors and change notices use the graph
 * jobs' own mapping and event, so a listener or caller meets one form from both.
 */
#include "graph_command_support.hpp"

#include "kivo/core/log.hpp"
#include "kivo/core/utf8.hpp"
#include "kivo/graph/values.hpp"

#include "command_interface.hpp"
#include "graph/engine.hpp"

namespace kivo::desktop {

// One mapping for the graph's commands and its jobs.
std::string into_graph_error_message(const store::StoreError& e) { return graphjobs::graph_store_error_text(e); }

void emit_graph_change(const shell::AppHandle& app, std::string_view kind) {
  // The result decides only whether a warning is logged, because the change itself is already
  // stored by then.
  if (auto r = app.emit(graphjobs::kGraphEvent, graphjobs::GraphChange{std::string(kind)}); !r)
    log::warn("graph event not sent", {{"error", r.error().text}, {"kind", kind}}, kGraphCommandsTarget);
}

ipc::Answer ok_answer() { return ipc::answer_value(Confirmed{}); }

AppResult<std::optional<std::string>> normalize_at_argument(const std::optional<std::string>& at) {
  // Returned as a success holding nothing, which callers can tell apart from the "bad_at" failure.
  if (!at) return std::optional<std::string>();
  const std::string_view t = trim_unicode_space(*at);
  if (t.empty()) return std::optional<std::string>();
  auto point = graph::format_sql_datetime(t);
  if (!point) return app_error("bad_at");
  return point;
}

bool from_main_window(const ipc::Call& call) { return call.window == "main"; }

}  // namespace kivo::desktop
