// Global shortcuts on X11: keybinder grabs each combination on the root window (with the
// variants for Caps Lock and Num Lock) and reports presses; releases come from a filter of our
// own, since the grab sends the key's release to the root window as well.
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "base/translate.h"
#include "webshell/shortcuts.h"

// Xlib's macros (Status, None, ...) would rewrite names of ours: its headers come last.
#include <gdk/gdkx.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status

namespace vt::webshell {
namespace {

// keybinder keeps a pointer to its binding's data, so each binding lives at a fixed address.
struct Binding {
  Shortcut shortcut;
};

class KeybinderShortcuts final : public GlobalShortcuts {
 public:
  KeybinderShortcuts() {
    if (!root_window()) return;  // registrations then fail with their own text
    keybinder_init();
    gdk_window_add_filter(nullptr, &KeybinderShortcuts::filter, this);
  }
  ~KeybinderShortcuts() override {
    (void)unregister_all();
    if (root_window()) gdk_window_remove_filter(nullptr, &KeybinderShortcuts::filter, this);
  }

  Status register_shortcut(const Shortcut& shortcut) override {
    for (const auto& binding : bindings_) {
      if (binding->shortcut.id == shortcut.id) {
        return fail(tr("это сочетание уже занято другим действием"), FailureKind::Refused);
      }
    }
    // A Wayland compositor gives key grabs to nobody; through XWayland the grab would only see
    // keys typed into X windows, which looks like a working shortcut that never fires.
    if (wayland_session()) {
      return fail(tr("Глобальные сочетания клавиш недоступны в сеансе Wayland"), FailureKind::Unavailable);
    }
    if (!root_window()) {
      return fail(tr("Глобальные сочетания клавиш недоступны: нет дисплея X11"),
                  FailureKind::Unavailable);
    }
    auto binding = std::make_unique<Binding>(Binding{shortcut});
    if (!keybinder_bind_full(shortcut.accelerator.c_str(), &KeybinderShortcuts::grabbed,
                             binding.get(), nullptr)) {
      return fail(tr("сочетание занято другой программой"), FailureKind::Refused);
    }
    bindings_.push_back(std::move(binding));
    // The grab is in force once the server has it, not when the request is queued.
    gdk_display_sync(gdk_display_get_default());
    return ok();
  }

  Status unregister_all() override {
    for (const auto& binding : bindings_) {
      keybinder_unbind(binding->shortcut.accelerator.c_str(), &KeybinderShortcuts::grabbed);
    }
    bindings_.clear();
    held_.reset();
    return ok();
  }

  void set_handler(ShortcutHandler handler) override { handler_ = std::move(handler); }

 private:
  // Read at each registration, so that a session's type is what it is when the user sets a key.
  static bool wayland_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland") return true;
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_WAYLAND_DISPLAY(display);
  }

  static GdkWindow* root_window() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_get_default_root_window();
  }

  // keybinder's own matching misses combinations with Shift (it compares the shifted key), so
  // it only holds the grabs and both presses and releases are matched here.
  static void grabbed(const char*, void*) {}

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<KeybinderShortcuts*>(data);
    auto* event = static_cast<XEvent*>(native);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const KeySym sym = XkbKeycodeToKeysym(event->xkey.display,
                                          static_cast<KeyCode>(event->xkey.keycode), 0, 0);
    if (event->type == KeyRelease) {
      // The modifiers are often let go before the key: a release is matched by its key alone.
      if (!self->held_ || sym != self->held_->keysym) return GDK_FILTER_CONTINUE;
      Shortcut released = *self->held_;
      self->held_.reset();
      if (self->handler_) self->handler_(released, ShortcutState::Released);
      return GDK_FILTER_CONTINUE;
    }
    const uint32_t modifiers = modifiers_of(event->xkey.state);
    for (const auto& binding : self->bindings_) {
      if (binding->shortcut.keysym == sym && binding->shortcut.modifiers == modifiers) {
        Shortcut pressed = binding->shortcut;  // the handler may unregister and free the binding
        self->held_ = pressed;
        if (self->handler_) self->handler_(pressed, ShortcutState::Pressed);
        break;
      }
    }
    return GDK_FILTER_CONTINUE;
  }

  static uint32_t modifiers_of(unsigned int state) {
    uint32_t modifiers = 0;
    if (state & ShiftMask) modifiers |= kModShift;
    if (state & ControlMask) modifiers |= kModCtrl;
    if (state & Mod1Mask) modifiers |= kModAlt;
    if (state & Mod4Mask) modifiers |= kModSuper;
    return modifiers;
  }

  std::vector<std::unique_ptr<Binding>> bindings_;
  std::optional<Shortcut> held_;  // pressed and not yet released
  ShortcutHandler handler_;
};

}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts() {
  return std::make_unique<KeybinderShortcuts>();
}

}  // namespace vt::webshell
