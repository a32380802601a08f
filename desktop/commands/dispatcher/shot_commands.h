// The page commands of the quick uploads: the screenshot's (take_screenshot and the overlay's
// shot_show, shot_cancel, shot_finish, shot_upload, shot_copy), the settings page's
// shot_domains and upload_clipboard, and the main page's take_qr.
#pragma once

#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"
#include "webshell/commands.h"

namespace vt::commands {

void add_shot_commands(webshell::CommandRouter& router, core::App& app, PageServices& services);

}  // namespace vt::commands
