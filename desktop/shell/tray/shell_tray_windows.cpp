/*
 * Lets the tray popup work on the real shell's windows through the TrayWindows interface. Windows
 * are addressed by label and looked up anew on each call, so no handle is kept between calls, and
 * a window that has gone gives a NotFound error. Errors from the shell are passed on to the caller
 * unchanged.
 */
#include <memory>

#include "desktop/core/i18n/i18n.h"
#include "desktop/shell/tray/tray_popup.h"

namespace vt::shell {
namespace {

class ShellTrayWindows final : public TrayWindows {
 public:
  explicit ShellTrayWindows(webshell::Shell& shell) : shell_(shell) {}

  bool exists(const std::string& label) override { return shell_.window(label).has_value(); }
  Status create(const webshell::WindowRecord& record) override {
    // The window handle is dropped here; later calls find the window again by its label.
    auto created = shell_.create_window(record);
    if (!created) return created.error();
    return ok();
  }
  // Fails both when there is no such window and when its state cannot be read, so an error does
  // not mean "hidden".
  Result<bool> visible(const std::string& label) override {
    auto window = find(label);
    if (!window) return window.error();
    auto state = window->state();
    if (!state) return state.error();
    return state->visible;
  }
  Status hide(const std::string& label) override { return act(label, &webshell::Window::hide); }
  Status show(const std::string& label) override { return act(label, &webshell::Window::show); }
  Status focus(const std::string& label) override { return act(label, &webshell::Window::focus); }
  Status set_position(const std::string& label, webshell::Position physical) override {
    auto window = find(label);
    if (!window) return window.error();
    return window->set_outer_position(physical);
  }
  Status set_size(const std::string& label, webshell::Size physical) override {
    auto window = find(label);
    if (!window) return window.error();
    return window->set_inner_size(physical);
  }
  std::vector<webshell::Monitor> monitors() override { return shell_.monitors(); }
  Result<webshell::Monitor> current_monitor(const std::string& label) override {
    auto window = find(label);
    if (!window) return window.error();
    return window->current_monitor();
  }

 private:
  // Turns a missing window into an error with a translated message, which callers return as it is.
  Result<webshell::Window> find(const std::string& label) {
    auto window = shell_.window(label);
    if (!window) return fail(core::tr("Окно {label} не найдено", {{"label", label}}), FailureKind::NotFound);
    return *window;
  }
  // Shared body of hide, show and focus. It takes only const window methods that have no arguments
  // and return a Status.
  Status act(const std::string& label, Status (webshell::Window::*action)() const) {
    auto window = find(label);
    if (!window) return window.error();
    return ((*window).*action)();
  }

  // Not owned: the shell must outlive this object.
  webshell::Shell& shell_;
};

}  // namespace

std::unique_ptr<TrayWindows> shell_tray_windows(webshell::Shell& shell) {
  return std::make_unique<ShellTrayWindows>(shell);
}

}  // namespace vt::shell
