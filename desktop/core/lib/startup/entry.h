// The process entry of vtcdn-desktop: decides from the command line, before anything else,
// whether the process is one of the uninstall modes or the normal client.
#pragma once

#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::core {

// The process's exit code.
int entry_main(const Arguments& args);

}  // namespace vt::core
