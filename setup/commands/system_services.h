// The setup's commands over the real system: the machine's registry and folders, the process
// starter with elevation through pkexec, the real clock, this process's command line, and the
// shell that shows the page (its emit and quit). The setup's entry builds its handler from them.
#pragma once

#include "setup/commands/setup_commands.h"
#include "webshell/shell.h"

namespace vt::setup {

// `shell` is read when a command runs: it may be set after the handler was built.
SetupServices system_setup_services(webshell::Shell* const& shell);

}  // namespace vt::setup
