/*
 * Turns an error's kind and detail into one readable line, for example "io: disk full";
 * cancellation drops the detail, and a kind outside the enumerators yields the detail alone.
 */
#include "kivo/core/error.hpp"

namespace kivo {

std::string CoreError::message() const {
  switch (kind_) {
    case CoreErrorKind::os_refused:
      return "the operating system refused: " + detail_;
    case CoreErrorKind::device_gone:
      return "the device or engine went away: " + detail_;
    case CoreErrorKind::permission:
      return "permission refused: " + detail_;
    case CoreErrorKind::invalid_input:
      return "invalid input: " + detail_;
    case CoreErrorKind::cancelled:
      return "cancelled";
    case CoreErrorKind::io:
      return "io: " + detail_;
  }
  return detail_;
}

}  // namespace kivo
