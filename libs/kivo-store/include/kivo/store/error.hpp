#pragma once
// StoreError: the one error of every store function. Its message() is the display text that callers
// show, log and emit:
//   Database  "database: {message}"   every SQLite or wrapper failure, and the record families' refusals
//   Io        "io at {path}: {message}"
//   NotFound  "not found: {kind}"
//   Invalid   "{code}: {message}"     refusals of the graph store, code a fixed snake_case word
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kivo/core/error.hpp"  // KIVO_TRY
#include "kivo/core/result.hpp"

namespace kivo::store {

class StoreError {
 public:
  enum class Kind { database = 0, io = 1, not_found = 2, invalid = 3 };

  static StoreError database(std::string message) { return {Kind::database, {}, std::move(message), {}}; }
  static StoreError io(std::string path, std::string message) {
    return {Kind::io, std::move(path), std::move(message), {}};
  }
  // `kind` and `code` are static texts (string literals): they are not owned.
  static StoreError not_found(std::string_view kind) { return {Kind::not_found, {}, {}, kind}; }
  static StoreError invalid(std::string message, std::string_view code) {
    return {Kind::invalid, {}, std::move(message), code};
  }

  Kind kind() const { return kind_; }
  // Database, Io, Invalid: the text under the prefix; NotFound: empty.
  const std::string& detail() const { return message_; }
  // Io: the path as displayed; empty otherwise.
  const std::string& path() const { return path_; }
  // NotFound: the thing not found; Invalid: the refusal code; empty otherwise.
  std::string_view code() const { return code_; }

  // The display text of the table above.
  std::string message() const;

  friend bool operator==(const StoreError&, const StoreError&) = default;

 private:
  StoreError(Kind k, std::string path, std::string message, std::string_view code)
      : kind_(k), path_(std::move(path)), message_(std::move(message)), code_(code) {}
  Kind kind_;
  std::string path_;
  std::string message_;
  std::string_view code_;
};

// Io {path = the path's display form, message = the system's error text}.
StoreError store_io_error(const std::filesystem::path& path, const std::error_code& ec);

template <class T>
using StoreResult = kivo::Result<T, StoreError>;

}  // namespace kivo::store
