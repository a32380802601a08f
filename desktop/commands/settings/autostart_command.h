// Starting with the desktop session, through the shell's autostart service.
#pragma once

#include "base/result.h"
#include "webshell/autostart.h"

namespace vt::commands {

// Switches autostart and gives the state in force afterwards (the requested one when the
// service cannot say).
Result<bool> set_autostart(webshell::Autostart* autostart, bool enabled);

// Whether the program starts with the session now; false when the service cannot say.
bool autostart_enabled(webshell::Autostart* autostart);

}  // namespace vt::commands
