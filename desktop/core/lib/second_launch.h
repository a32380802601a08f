// A later launch of the program while it runs (a file-manager verb, the user starting it
// again, the login autostart): its arguments come here and the first verb that applies acts.
// Also the window events that keep "main" and the tray popup alive while hidden.
#pragma once

#include <functional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/lib/launch_verbs.h"
#include "desktop/core/lib/verb_actions.h"

namespace vt::core {

// On the main thread. Link verb, then upload, QR, page request; otherwise "main" is shown
// unless "--autostart" is among the arguments.
void on_second_instance(App& app, const VerbActions& actions, const Arguments& args);

enum class WindowEventType { CloseRequested, FocusGained, FocusLost, Other };

struct WindowOps {
  std::function<Status(const std::string& label)> hide;
  std::function<Result<bool>(const std::string& label)> is_visible;
};

// True when the shell must not carry out the close: "main" and "traymenu" are hidden instead.
// The tray popup hides as soon as it loses the focus, noting when it went from visible.
bool on_window_event(const WindowOps& ops, const Clock& clock, const std::string& label, WindowEventType type);

}  // namespace vt::core
