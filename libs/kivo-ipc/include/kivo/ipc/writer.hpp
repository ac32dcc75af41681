#pragma once
// The command interface writes its answers with the program's one JSON writer (kivo/core/json_writer.hpp).
// `ipc::JsonWriter` is that writer under the command interface's own name, so that the record writers
// (`write_json` overloads in kivo::ipc and in the command families) are found for it by argument lookup.
#include "kivo/core/json_writer.hpp"

namespace kivo::ipc {

class JsonWriter : public kivo::JsonWriter {};

using kivo::append_json_string;
using kivo::format_double;
using kivo::kInvalidPathText;

}  // namespace kivo::ipc
