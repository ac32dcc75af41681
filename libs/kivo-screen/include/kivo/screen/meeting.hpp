#pragma once
// What the meeting needs of screen recording on this machine: the recorder over the display's
// capture, and the review video in the meeting's terms.
#include <string>

#include "kivo/meeting/pump.hpp"
#include "kivo/screen/recorder.hpp"

namespace kivo::screen {

// The capture of the X display `display` (empty: $DISPLAY), grabbed at the recording's frame rate.
// The screen is encoded on the first hardware H.264 encoder that opens here, else on the software one
// (when it is allowed).
ScreenPlatform display_screen_platform(std::string display = {});

// The review video as the meeting finish calls it; errors as their display text.
meeting::ReviewWriter meeting_review_writer();

}  // namespace kivo::screen
