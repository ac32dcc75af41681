#pragma once
// GraphError: the error of the graph jobs and their commands. Its kind tells a refusal (a word such as
// "busy", "disabled", "bad_scope", or one of the graph store's refusal codes) from a failure of the
// store ("db_error", "io_error"), any other failure (a model's, a settings save's: its text) and a
// cancel; its message() is the text the command answers and a failed job's status carries.
//
// GraphResult<T> is the result of every fallible function of the graph side, the [[nodiscard]] result
// type of kivo-core with GraphError on its failed side, as every library's result is.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/core/result.hpp"
#include "kivo/store/error.hpp"

namespace kivo::graphjobs {

// The graph-store error as graph jobs and commands report it, logged as it converts: a database
// failure (error) "db_error", a file failure (error) "io_error", a row not found (debug)
// "not_found", a refusal (debug) its short code such as "owner_entity".
std::string graph_store_error_text(const store::StoreError& e);

enum class GraphErrorKind : std::uint8_t { refused = 0, store = 1, failed = 2, cancelled = 3 };

class GraphError {
 public:
  // A refusal: nothing was done, for the reason its word gives.
  static GraphError refused(std::string code) { return {GraphErrorKind::refused, std::move(code)}; }
  // A store error as the graph answers it (see graph_store_error_text): a database or file failure is
  // a failure of the store; a row not found and the graph store's own refusals are refusals.
  static GraphError from_store(const store::StoreError& e) {
    const bool refusal = e.kind() == store::StoreError::Kind::not_found || e.kind() == store::StoreError::Kind::invalid;
    return {refusal ? GraphErrorKind::refused : GraphErrorKind::store, graph_store_error_text(e)};
  }
  // Any other failure, by its text.
  static GraphError failed(std::string text) { return {GraphErrorKind::failed, std::move(text)}; }
  // Stopped on request; its text is "cancelled".
  static GraphError cancelled() { return {GraphErrorKind::cancelled, "cancelled"}; }

  GraphErrorKind kind() const { return kind_; }
  bool is_cancelled() const { return kind_ == GraphErrorKind::cancelled; }
  // The text answered and shown.
  const std::string& message() const { return text_; }

  friend bool operator==(const GraphError&, const GraphError&) = default;
  friend bool operator==(const GraphError& e, std::string_view text) { return e.text_ == text; }
  friend std::ostream& operator<<(std::ostream& out, const GraphError& e) { return out << e.text_; }

 private:
  GraphError(GraphErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  GraphErrorKind kind_;
  std::string text_;
};

template <class T>
using GraphResult = kivo::Result<T, GraphError>;

// The failed side of a GraphResult: `return graph_refusal("busy");`
inline std::unexpected<GraphError> graph_refusal(std::string code) {
  return std::unexpected(GraphError::refused(std::move(code)));
}
inline std::unexpected<GraphError> graph_store_failure(const store::StoreError& e) {
  return std::unexpected(GraphError::from_store(e));
}

}  // namespace kivo::graphjobs
