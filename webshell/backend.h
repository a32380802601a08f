// What the shell needs from a window system: the GTK/WebKit one, or the headless recorder.
// Internal to the shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webshell/shell.h"

namespace vt::webshell {

// MarkPainted: the page says what it is for is on the screen (its first meaningful paint); the
// window carries a mark of it that programs outside can read (the start-up benchmark, tests).
enum class WindowAction { Show, Hide, Focus, Minimize, Unminimize, ToggleMaximize, Destroy, StartDragging, Fullscreen, MarkPainted };

// The shell's side, as a backend calls it (always on the main thread).
class ShellCore {
 public:
  virtual ~ShellCore() = default;
  virtual const ShellConfig& config() const = 0;
  virtual const std::map<std::string, SchemeHandler>& schemes() const = 0;
  virtual std::string app_origin() const = 0;
  virtual void on_page_call(PageCall call, Responder responder) = 0;
  // The user (or a page) asks to close a window; the core asks the program, then destroys.
  virtual void on_close_requested(const std::string& label) = 0;
  virtual void on_window_event(const WindowEvent& event) = 0;
  // A new document was loaded in a window: its event subscriptions are gone.
  virtual void on_page_reset(const std::string& label) = 0;
  // An event the window system raises for one window's page (file drags).
  virtual void emit_to_window(const std::string& label, const std::string& event,
                              nlohmann::json payload) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status create_window(const WindowRecord& record) = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual Status act(const std::string& label, WindowAction action) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_outer_position(const std::string& label, Position physical) = 0;
  virtual Status set_inner_size(const std::string& label, Size physical) = 0;
  virtual Result<WindowState> state(const std::string& label) const = 0;
  virtual Result<Monitor> current_monitor(const std::string& label) const = 0;
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual Result<Position> cursor_position() const = 0;
  // Hands an event to the page of window `label`; the payload as JSON text, never as script.
  virtual void deliver_event(const std::string& label, const std::string& event,
                             const std::string& payload_json) = 0;
  virtual void snapshot(const std::string& label, std::function<void(Result<std::string>)> done) = 0;
};

std::unique_ptr<Backend> make_headless_backend(ShellCore& core);
Result<std::unique_ptr<Backend>> make_gtk_backend(ShellCore& core);

Failure window_not_found(const std::string& label);

}  // namespace vt::webshell
