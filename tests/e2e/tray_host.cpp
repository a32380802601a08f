/*
 * Gets a bare X display ready for tint2, to be done before tint2 starts, and tells afterwards
 * whether some client owns the tray selection.
 */
#include "tests/e2e/tray_host.h"

#include <X11/Xatom.h>

#include <fstream>

namespace vt::testing {

std::filesystem::path prepare_tray_host(Display* display, const std::filesystem::path& folder) {
  const auto config = folder / "tint2rc";
  std::ofstream(config) << "panel_items = S\npanel_size = 100% 40\npanel_position = bottom center horizontal\n"
                           "systray_icon_size = 24\n";
  // Xlib reads format 32 property data as an array of long, even where long has 64 bits, so these
  // must not become int.
  long one = 1, zero = 0;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CURRENT_DESKTOP", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
  // Waits until the server has handled both changes, so a host started after the return finds
  // them.
  XSync(display, False);
  return config;
}

bool tray_selection_owned(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
}

}  // namespace vt::testing
