// The versions page's commands for one file, named by its file URL (the CDN base, domain,
// folder and stored name joined without escapes): the versions the service keeps, one of them
// saved into a file the user chooses, or made the file's current content again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// All run on the runtime; their steps go to its blocking pool.
Result<nlohmann::ordered_json> file_versions(core::App& app, const std::string& url);

// The save dialog (Downloads, the suggested name), then the download into the chosen file.
// The chosen path, or none when the user cancelled.
Result<std::optional<std::string>> save_version(core::App& app, const PageServices& services, std::int64_t id,
                                                const std::string& name);

// Refused while the folder's copy of the file holds changes not yet uploaded, which the restored
// content arriving through the change feed would otherwise meet as a conflict.
Status restore_version(core::App& app, const PageServices& services, const std::string& url, std::int64_t id);

}  // namespace vt::commands
