// The page commands of the send window and of the QR pictures: the main page's send_add and
// upload_files, the send page's send_take, send_describe, send_pick and send_run, and qr_svg.
#pragma once

#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"
#include "webshell/commands.h"

namespace vt::commands {

void add_send_commands(webshell::CommandRouter& router, core::App& app, PageServices& services);

}  // namespace vt::commands
