// The conflicts page's list: the open conflicts of the active account, newest first, after
// forgetting those whose copy the user removed. Local files only; no request to the service.
#pragma once

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "desktop/commands/page_services/page_services.h"
#include "webshell/commands.h"

namespace vt::commands {

// Rows {id, name, copy_name, time, gone, path, copy, mine_size}; names relative to `sync_folder`.
nlohmann::ordered_json conflicts_list(platform::CloudFiles& cloud_files,
                                      const std::optional<std::filesystem::path>& sync_folder);

// `services` outlives the router.
void add_conflict_commands(webshell::CommandRouter& router, PageServices& services);

}  // namespace vt::commands
