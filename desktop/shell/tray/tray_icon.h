// The notification-area icon "main" of the client: the program's icon, the tooltip
// "Varnotek CDN", and clicks that bring up the main window.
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

// A click on the icon: ignored within 300 ms after the tray popup was hidden (that click is the
// one that hid it); otherwise a left click shows the main window.
void on_tray_click(core::App& app, const Clock& clock, const webshell::TrayEvent& event);

// Creates the icon. A desktop without a notification area yet is no reason to refuse to
// start: the icon shows once one runs, and a warning goes to the log; any failure is returned.
Status create_tray_icon(core::App& app, webshell::Tray& tray, std::optional<webshell::TrayImage> image);

}  // namespace vt::shell
