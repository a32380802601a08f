// The six pictures of the notification-area icon, one per tray level, drawn at 32 × 32 so that
// each level reads apart by colour and by sign even in a grey panel.
#pragma once

#include <string_view>

#include "webshell/tray.h"

namespace vt::shell {

// "off", "busy", "warn", "error", "paused"; any other level (so "ok") gets the default picture.
const webshell::TrayImage& tray_picture(std::string_view level);

}  // namespace vt::shell
