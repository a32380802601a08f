// The about page's record: the program's, the shell's and the web engine's versions, the
// architecture, the active account's server as stored, and the version the service reports,
// asked anew at every call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// The `version` of the service's GET "/version" at `server` (every trailing "/" removed): only
// a 200 answer whose body is an object with one `version` text counts; anything else, and no
// answer within 10 s, gives none.
std::optional<std::string> service_api_version(std::string_view server,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// version, shell, webview, arch, server, api_version; the settings error's text when the file
// cannot be read.
Result<nlohmann::ordered_json> about_info(core::App& app);

}  // namespace vt::commands
