// The tray host that whole-program tests and benchmarks start on their own X server: tint2
// showing nothing but its notification area.
#pragma once

#include <X11/Xlib.h>

#include <filesystem>

namespace vt::testing {

// Writes tint2's configuration into `folder` and announces one desktop on `display` (tint2
// waits for a window manager to do that, and none runs here). Gives the configuration file, to
// start `tint2 -c <file>` with.
std::filesystem::path prepare_tray_host(Display* display, const std::filesystem::path& folder);

// Whether a tray host has taken the notification area of the display's first screen.
bool tray_selection_owned(Display* display);

}  // namespace vt::testing
