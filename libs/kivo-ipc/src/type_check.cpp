/*
 * Words a type mismatch as place, expected type and found value, with an empty place shown as `.`.
 */
#include "kivo/ipc/type_check.hpp"

#include "kivo/ipc/args.hpp"

namespace kivo::ipc {

std::string type_fault_text(std::string_view where, std::string_view expected, const Value& found) {
  return "at `" + std::string(where.empty() ? "." : where) + "`: expected " + std::string(expected) + ", found " +
         describe(found);
}

}  // namespace kivo::ipc
