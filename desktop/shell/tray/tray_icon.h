// The notification-area icon "main" of the client: the program's icon, the tooltip
// "Varnotek CDN", and its clicks handed on.
#pragma once

#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "webshell/page_set.h"
#include "webshell/tray.h"

namespace vt::shell {

// The program's icon as RGBA pixels, decoded from the page set's logo; none when it is missing
// or cannot be decoded.
std::optional<webshell::TrayImage> default_window_icon(const webshell::PageSet& pages);

// Creates the icon. A desktop without a notification area yet is no reason to refuse to
// start: the icon shows once one runs, and a warning goes to the log; any failure is returned.
Status create_tray_icon(core::App& app, webshell::Tray& tray, std::optional<webshell::TrayImage> image,
                        webshell::TrayHandler on_click);

}  // namespace vt::shell
