// The bodies of the settings page's commands and of the other commands of desktop/commands, added
// to the dispatcher's router with the arguments and the answer mode of the command table.
#pragma once

#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"
#include "webshell/commands.h"

namespace vt::commands {

// `app` and `services` outlive the router.
void add_page_commands(webshell::CommandRouter& router, core::App& app, PageServices& services);

}  // namespace vt::commands
