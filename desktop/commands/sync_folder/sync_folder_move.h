// Moving the active account's sync folder to another, empty folder. Nothing is copied: the
// engine stops and gives up the old folder, the placeholders whose data is not on the disk are
// cleared from it, the new folder is saved, and the engine starts again there and brings the
// service's files back as placeholders. Files whose data is here stay in the old folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/commands/page_services/page_services.h"
#include "desktop/core/app/app.h"

namespace vt::commands {

// An absolute folder with its links resolved as far as it exists, then "." and ".." taken out
// (normal_folder); a relative one as it is.
std::string normal_folder(const std::string& folder);

// The refusal for a folder that may not become the sync folder, or none. `old_folder` is the
// current one (may be empty); `home` the user's home folder. Each is made normal first, then
// paths compare name by name, with letter case.
std::optional<Failure> check_new_sync_folder(const std::string& folder, const std::string& old_folder,
                                             const std::optional<std::filesystem::path>& home);

// Whether `inner` lies inside `outer` (or is it), name by name.
bool path_within(const std::string& inner, const std::string& outer);

// The whole move; answers {"folder", "removed", "kept", "local_only"}: files deleted from the
// old folder, files left there, and of those the ones the service does not hold as they are.
// Runs on the runtime; hands the engine stop, the walk and the engine start to its blocking
// pool. When anything after the stop fails, the engine starts again on the old folder.
Result<nlohmann::ordered_json> set_sync_folder(core::App& app, const PageServices& services,
                                               const std::string& folder);

}  // namespace vt::commands
