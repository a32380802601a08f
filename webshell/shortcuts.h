// System-wide key combinations: parsed from the text the settings store ("Ctrl+Shift+S"),
// registered with the desktop, and delivered to one handler on the main thread as presses and
// releases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::webshell {

inline constexpr uint32_t kModShift = 1;
inline constexpr uint32_t kModCtrl = 2;
inline constexpr uint32_t kModAlt = 4;
inline constexpr uint32_t kModSuper = 8;

struct Shortcut {
  // The same for every spelling of one combination ("ctrl+shift+s", "Shift+Ctrl+S"): the
  // modifiers in the high half, the key's X keysym in the low half.
  uint32_t id = 0;
  uint32_t modifiers = 0;
  uint32_t keysym = 0;
  std::string accelerator;  // as the desktop's binder takes it: "<Ctrl><Shift>s"

  bool operator==(const Shortcut&) const = default;
};

// Modifier names (Ctrl, Control, Alt, Shift, Super, Meta, Cmd), then one key, joined by "+":
// letters, digits, F1–F24, PrintScreen and the usual named keys; names in any letter case. The
// text is taken as it stands: a blank around a name is an error.
Result<Shortcut> parse_shortcut(std::string_view combination);

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(const Shortcut&, ShortcutState)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails when this program registered the same combination already, or another program holds it.
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
  virtual Status unregister_all() = 0;
  // Called on the main thread for each press and release of a registered combination.
  virtual void set_handler(ShortcutHandler handler) = 0;
};

// Key grabs on the X11 root window. Main thread only, with GTK initialised. On a Wayland session
// (marked so by XDG_SESSION_TYPE, or GDK on its Wayland backend) every registration fails with a
// text that says so: no program may grab keys there.
std::unique_ptr<GlobalShortcuts> make_x11_shortcuts();

}  // namespace vt::webshell
