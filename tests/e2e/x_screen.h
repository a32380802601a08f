// What whole-program tests and benchmarks do on their own X server: start a tray host (tint2
// showing nothing but its notification area) and look through the windows on the screen.
#pragma once

#include <X11/Xlib.h>

#include <filesystem>
#include <functional>

namespace vt::testing {

// Writes tint2's configuration into `folder` and announces one desktop on `display` (tint2
// waits for a window manager to do that, and none runs here). Gives the configuration file, to
// start `tint2 -c <file>` with.
std::filesystem::path prepare_tray_host(Display* display, const std::filesystem::path& folder);

// Whether a tray host has taken the notification area of the display's first screen.
bool tray_selection_owned(Display* display);

// Calls `visit` for `window` and every window below it, with its depth below `window`.
void walk_windows(Display* display, Window window, int depth, const std::function<void(Window, int)>& visit);

// Whether `window` carries the property named `property`.
bool has_property(Display* display, Window window, const char* property);

}  // namespace vt::testing
