#pragma once
// What the graph and ontology commands share: the graph store's error as one bare answer code (logged
// as it converts), the change notice on `kivo://graph`, the plain confirmation, the `at` argument of
// the view commands, the main-window check of destructive commands, and the JSON pieces the ontology
// pack's documents are built from (the answers are records with field lists).
//
// A handler reads all its arguments, takes the store lock once for its store calls, lets it go, then
// sends its notices and answers:
//   auto r = under_store(state, [&](store::Connection& db) -> store::StoreResult<X> { ... });
//   if (!r) return graph_fail(r.error());
//   emit_graph_change(app, "review");
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/ipc/dispatch.hpp"
#include "kivo/shell/shell.hpp"
#include "kivo/store/error.hpp"
#include "kivo/store/transaction.hpp"

#include "app_error.hpp"
#include "app_state.hpp"

namespace kivo::desktop {

inline constexpr std::string_view kGraphCommandsTarget = "kivo_desktop_lib::graph";
inline constexpr std::string_view kOntologyCommandsTarget = "kivo_desktop_lib::ontology";

// The refusal of a destructive command called from another window than the main one.
inline constexpr std::string_view kMainWindowOnly = "main_window_only";

// "db_error", "io_error", "not_found" or the refusal's code (its human message stays in the log).
std::string into_graph_error_message(const store::StoreError& e);
[[nodiscard]] inline ipc::Answer graph_fail(const store::StoreError& e) {
  return std::unexpected(into_graph_error_message(e));
}
[[nodiscard]] inline ipc::Answer graph_refuse(std::string_view code) { return std::unexpected(std::string(code)); }

// Sends {"kind": kind} on `kivo://graph`; a failure is logged and swallowed.
void emit_graph_change(const shell::AppHandle& app, std::string_view kind);

// The plain confirmation of a change: {"ok": true}.
struct Confirmed {
  bool ok = true;
};
template <class F>
void describe(F& f, Confirmed& c) {
  f.record("Confirmed");
  f("ok", c.ok);
}
[[nodiscard]] ipc::Answer ok_answer();
// The id of a row a command created.
struct CreatedId {
  std::int64_t id = 0;
};
template <class F>
void describe(F& f, CreatedId& c) {
  f.record("CreatedId");
  f("id", c.id);
}
// How many changes an undo took back.
struct RevertedCount {
  std::uint32_t reverted = 0;
};
template <class F>
void describe(F& f, RevertedCount& r) {
  f.record("RevertedCount");
  f("reverted", r.reverted);
}

// The optional point in time of the view commands as "YYYY-MM-DD HH:MM:SS": none for absent or blank
// text, "bad_at" for anything that is not a day or a day with a time.
AppResult<std::optional<std::string>> normalize_at_argument(const std::optional<std::string>& at);

// The offset of a 1-based page of `per` rows (`per` at least 1): pages below 2 start at the top, and a
// page past the last representable row answers past the end (an empty page), never a wrapped offset.
inline std::int64_t page_offset(std::int64_t page, std::int64_t per) {
  if (page < 2) return 0;
  if (page - 1 > std::numeric_limits<std::int64_t>::max() / per) return std::numeric_limits<std::int64_t>::max();
  return (page - 1) * per;
}

// Destructive graph and ontology changes are taken from the main window only.
bool from_main_window(const ipc::Call& call);

// The store lock held for `f(connection)` and let go before the result is looked at.
template <class F>
auto under_store(AppState& state, F&& f) {
  auto db = state.store.lock();
  return f(*db);
}
// The same with every write of `f` in one unit: all of them stay, or none when any fails.
template <class F>
auto under_store_unit(AppState& state, F&& f) {
  auto db = state.store.lock();
  return store::in_transaction(*db, [&] { return f(*db); });
}

// ---- JSON pieces (generic objects keep their keys in byte order; records use ordered_json) ----

using GenericJson = nlohmann::json;
using RecordJson = nlohmann::ordered_json;

template <class T>
GenericJson or_null(const std::optional<T>& v) {
  if (!v) return nullptr;
  return GenericJson(*v);
}
inline GenericJson or_null(const std::optional<nlohmann::json>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace kivo::desktop
