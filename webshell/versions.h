// What the about page shows of the shell: its own version and the web engine it runs on.
#pragma once

#include <optional>
#include <string>

namespace vt::webshell {

// The version of this shell, which is built with the program.
std::string shell_version();

// The run-time version of the installed web engine (WebKitGTK), "2.44.1"; none when it cannot
// be read.
std::optional<std::string> webview_version();

}  // namespace vt::webshell
