// Files dragged onto a web view become events of its window ("drag-enter", "drag-over",
// "drag-drop" with the paths, "drag-leave"; positions in physical pixels) instead of a
// navigation to the file. Internal to the shell.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webshell/backend.h"

namespace vt::webshell {

void deliver_file_drops(WebKitWebView* view, ShellCore& core, const std::string& label);

}  // namespace vt::webshell
