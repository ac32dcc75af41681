#pragma once
// An event the backend sends the front end: its name and the type of its payload, declared once as a
// constant beside the code that sends it and listed in the application's event list, from which the
// front end's event map is written. A sender names the constant and hands a payload of its type, so
// neither a misspelt name nor a payload of another shape gets past the build.
//
//   inline constexpr TypedEvent<store::MeetingGap> kMeetingGapEvent{"kivo://meeting-gap"};
//   app.emit(kMeetingGapEvent, gap);                                    // the shell's typed emit
//   host.emit(kModelEvent.name, event_text(kModelEvent, status));        // a host that takes the text
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "kivo/core/fields.hpp"
#include "kivo/core/json_writer.hpp"

namespace kivo {

template <class P>
struct TypedEvent {
  using Payload = P;
  std::string_view name;
};

// The payload as the event carries it: the value as its field lists write it (a path that is not
// UTF-8, the one value the writer refuses, leaves it null), as JSON text or as a JSON value.
template <class P>
std::string event_text(const TypedEvent<P>&, const std::type_identity_t<P>& payload) {
  JsonWriter w;
  write_field_value(w, payload);
  return std::move(w).finish().value_or("null");
}
template <class P>
nlohmann::ordered_json event_payload(const TypedEvent<P>& event, const std::type_identity_t<P>& payload) {
  return nlohmann::ordered_json::parse(event_text(event, payload));
}

}  // namespace kivo
