// A later launch of the program while it runs (a file-manager verb, the user starting it
// again, the login autostart): its arguments come here and the first verb that applies acts.
// Also the window events that keep "main" and the tray popup alive while hidden.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/lib/launch/launch_verbs.h"
#include "desktop/core/lib/launch/verb_actions.h"

namespace vt::core {

// On the main thread. Link verb, then upload, QR, page request; otherwise "main" is shown
// unless "--autostart" is among the arguments.
void on_second_instance(App& app, const VerbActions& actions, const Arguments& args);

// Second launches that arrive before the setup hook has finished wait here: the running copy
// listens for them from the moment the shell exists, and acting on one earlier would look for
// "main" before the hook created it. Main thread only.
class SecondLaunchQueue {
 public:
  using Act = std::function<void(const Arguments& args)>;
  explicit SecondLaunchQueue(Act act) : act_(std::move(act)) {}

  // Acts on `args` at once when the setup hook is done; keeps them until then.
  void arrive(Arguments args);
  // The setup hook is done: acts on the kept launches in the order they came, then lets every
  // later launch act at once.
  void setup_done();

 private:
  Act act_;
  std::deque<Arguments> waiting_;
  bool draining_ = false;
  bool ready_ = false;
};

enum class WindowEventType { CloseRequested, FocusGained, FocusLost, Other };

struct WindowOps {
  std::function<Status(const std::string& label)> hide;
  std::function<Result<bool>(const std::string& label)> is_visible;
};

// True when the shell must not carry out the close: "main" and "traymenu" are hidden instead.
// The tray popup hides as soon as it loses the focus, noting when it went from visible.
bool on_window_event(const WindowOps& ops, const Clock& clock, const std::string& label, WindowEventType type);

}  // namespace vt::core
