/*
 * Turns a store error into one line of text led by its kind, or by its own code when input was
 * invalid, and wraps system error codes with their path.
 */
#include "kivo/store/error.hpp"

#include <fmt/format.h>

namespace kivo::store {

std::string StoreError::message() const {
  switch (kind_) {
    case Kind::database:
      return fmt::format("database: {}", message_);
    case Kind::io:
      return fmt::format("io at {}: {}", path_, message_);
    case Kind::not_found:
      return fmt::format("not found: {}", code_);
    case Kind::invalid:
      return fmt::format("{}: {}", code_, message_);
  }
  return message_;
}

StoreError store_io_error(const std::filesystem::path& path, const std::error_code& ec) {
  return StoreError::io(path.string(), ec.message());
}

}  // namespace kivo::store
