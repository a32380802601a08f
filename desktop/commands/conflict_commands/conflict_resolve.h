// Settling one conflict of the conflicts page: keep the user's version (the copy's content
// replaces the file, the copy goes), keep the service's (the copy goes), or keep both. The
// folder is changed as a program changes it, through the layer's file actions, so the engine
// sees an ordinary edit, rename or deletion and mirrors it on the service.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::platform {
class CloudFiles;
class FileActions;
}  // namespace vt::platform

namespace vt::commands {

// Blocks; run it on the blocking pool. Failures change nothing but what they say, and keep
// the record.
Status conflict_resolve_blocking(platform::CloudFiles& cloud_files, platform::FileActions& actions, std::uint64_t id,
                                 const std::string& action);

// The command: runs on the runtime, the work on its blocking pool. Refused while the
// cloud-files layer is not connected.
Status conflict_resolve(core::App& app, const PageServices& services, std::uint64_t id, const std::string& action);

}  // namespace vt::commands
