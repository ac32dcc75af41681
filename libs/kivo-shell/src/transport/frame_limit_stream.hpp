#pragma once
// The input side of a WebSocket server connection with a bound on whole messages. libsoup checks
// the length of each frame it reads but joins the fragments of one message without a bound, so a
// page sending a message in many small fragments could make it hold any amount of memory. This
// stream reads the client's frames on their way to libsoup: once the fragments of one data message
// add up to more than the bound, that frame and every later data frame are dropped (control frames,
// the peer's close among them, still pass) and `over_limit` is called once, on the reading thread,
// to close the socket with its reason.
#include <cstdint>
#include <functional>

#include <gio/gio.h>

namespace kivo::shell {

// Wraps `base` (whose input stream must be pollable) into a stream whose input is bounded as above;
// the output goes to `base` unchanged, and `base` lives as long as the wrapper.
GIOStream* bounded_websocket_stream(GIOStream* base, std::uint64_t max_message_bytes, std::function<void()> over_limit);

}  // namespace kivo::shell
