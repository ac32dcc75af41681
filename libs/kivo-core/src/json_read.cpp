/*
 * Replays a JSON text as a series of calls on a JsonEvents receiver, pulling one token at a time
 * from a JsonReader until it reports the end or a fault. Events go out as they are read, so on an
 * error the receiver may already hold part of the document.
 */
#include "kivo/core/json_read.hpp"

#include <charconv>

namespace kivo {

std::expected<void, std::string> read_json_events(std::string_view text, JsonEvents& out, const JsonLimits& limits) {
  JsonReader in(text, limits);
  while (in.next()) {
    switch (in.token()) {
      case JsonReader::Token::null:
        out.null();
        break;
      case JsonReader::Token::boolean:
        out.boolean(in.boolean());
        break;
      case JsonReader::Token::number: {
        // Whole numbers that fit 64 bits stay integers: signed below zero, unsigned from zero.
        const std::string& t = in.text();
        // "-0" arrives as unsigned 0. An integer too big for 64 bits, such as
        // 18446744073709551616, leaves this block and is handed on as a double.
        if (in.integer()) {
          if (t.starts_with('-')) {
            std::int64_t n = 0;
            if (std::from_chars(t.data(), t.data() + t.size(), n).ec == std::errc{}) {
              if (n < 0)
                out.negative(n);
              else
                out.unsigned_integer(0);
              break;
            }
          } else {
            std::uint64_t n = 0;
            if (std::from_chars(t.data(), t.data() + t.size(), n).ec == std::errc{}) {
              out.unsigned_integer(n);
              break;
            }
          }
        }
        out.floating(in.number());
        break;
      }
      case JsonReader::Token::string:
        // Moving the text out is fine because the reader clears its buffer before the next string
        // or key.
        out.string(std::move(in.text()));
        break;
      case JsonReader::Token::key:
        out.key(std::move(in.text()));
        break;
      case JsonReader::Token::begin_array:
        out.begin_array();
        break;
      case JsonReader::Token::end_array:
        out.end_array();
        break;
      case JsonReader::Token::begin_object:
        out.begin_object();
        break;
      case JsonReader::Token::end_object:
        out.end_object();
        break;
      case JsonReader::Token::end:
        return {};
      case JsonReader::Token::none:
        break;
    }
  }
  // Only syntax faults get the prefix and the position; limit faults already read as whole
  // sentences.
  const JsonFault& f = in.fault();
  if (f.kind == JsonFault::Kind::syntax) return std::unexpected("the text is not valid JSON: " + f.placed());
  return std::unexpected(f.what);
}

}  // namespace kivo
