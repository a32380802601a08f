// The page-command dispatcher: maps the command names that pages invoke to their bodies.
// Synchronous bodies answer at once on the main thread; asynchronous ones run as tasks of the
// application's runtime and answer when they end, so the main loop never waits on them.
#pragma once

#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"
#include "webshell/commands.h"

namespace vt::commands {

// The handler start-up installs in the shell, once. `services` outlives the router; start-up
// fills its members once the shell runs.
webshell::CommandRouter invoke_handler(core::App& app, PageServices& services);

// The same without any desktop service connected (tests of the other commands).
webshell::CommandRouter invoke_handler(core::App& app);

}  // namespace vt::commands
