// The start of the normal client: builds the shell with its services, registers the
// application state, installs the setup hook, the window events and the page commands, and
// runs the main loop for the rest of the process's life. A launch while a client runs hands
// its arguments over and ends.
#pragma once

#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::core {

// The exit code: 0, or 101 when the shell cannot be built or its setup fails (the reason goes
// to the standard error stream).
int run(const Arguments& args);

}  // namespace vt::core
