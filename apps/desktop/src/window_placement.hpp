#pragma once
// The desktop the overlay and the badge are shown, moved and hidden on. On a real display the
// program's own windows belong to the shell (GTK): a window the shell believes hidden is hidden
// again as soon as another client maps it, so their visibility and place go through the shell, and
// the window system's layer keeps only what the shell has no call for (the no-activate hint, the
// click-through input shape, monitors, the foreground window). Any other window, and every other
// call, goes to the machine's desktop unchanged.
#include <memory>

#include "kivo/platform/desktop.hpp"
#include "kivo/shell/shell.hpp"

namespace kivo::desktop {

// A desktop over `base` that places the program's own windows (those of `app`) through the shell.
std::shared_ptr<platform::Desktop> shell_placed_desktop(shell::AppHandle app, platform::Desktop& base);

}  // namespace kivo::desktop
