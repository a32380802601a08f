/*
 * Prepares an X display for a tray host and inspects the windows on it through plain Xlib calls.
 * The preparation must be done before the host starts; the selection query tells when it has taken
 * the tray. The window walk hands each window to a callback, which can use the property test to
 * pick out the ones it wants.
 */
#include "tests/e2e/x_screen.h"

#include <X11/Xatom.h>

#include <fstream>

namespace vt::testing {

std::filesystem::path prepare_tray_host(Display* display, const std::filesystem::path& folder) {
  const auto config = folder / "tint2rc";
  std::ofstream(config) << "panel_items = S\npanel_size = 100% 40\npanel_position = bottom center horizontal\n"
                           "systray_icon_size = 24\n";
  // Format 32 data is passed to Xlib as long, whatever the width of long.
  long one = 1, zero = 0;
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_NUMBER_OF_DESKTOPS", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&one), 1);
  XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CURRENT_DESKTOP", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
  // Both properties are on the server before the caller can start the host.
  XSync(display, False);
  return config;
}

bool tray_selection_owned(Display* display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False)) != 0;
}

void walk_windows(Display* display, Window window, int depth, const std::function<void(Window, int)>& visit) {
  visit(window, depth);
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // On failure only the windows below are skipped; this one has been visited already.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
  // Children come in stacking order, bottom first, and each subtree is finished before the next
  // sibling.
  for (unsigned int i = 0; i < count; ++i) walk_windows(display, children[i], depth + 1, visit);
  if (children) XFree(children);
}

bool has_property(Display* display, Window window, const char* property) {
  const Atom atom = XInternAtom(display, property, False);
  int count = 0;
  // Gives null and a count of 0 for a window without properties, so the loop does not run.
  Atom* atoms = XListProperties(display, window, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || atoms[i] == atom;
  if (atoms) XFree(atoms);
  return found;
}

}  // namespace vt::testing
