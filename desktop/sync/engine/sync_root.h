// Making the account's sync folder a connected sync root before the engine's loop starts:
// the folder is created and made canonical (the working folder), registered under the
// account's sync-root id, the callbacks' handlers are installed, and the folder is connected.
// A failure at any step is written into the engine's status and ends the engine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/clock.h"
#include "desktop/sync/tables/engine_handle.h"
#include "desktop/sync/tables/status_records.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

struct ConnectedRoot {
  std::filesystem::path folder;  // the working folder
  platform::CF_CONNECTION_KEY key = 0;
};

// "Varnotek CDN" for the account "default"; otherwise the working folder's last name.
std::string sync_root_display_name(const std::string& account_id, const std::filesystem::path& working_folder);
// The running program's path and ",0"; ",0" alone when the path is unknown or not valid text.
std::string program_icon_resource();

// The steps before the loop. Fails (with the status already set) when the folder cannot be
// prepared, registered or connected.
std::optional<ConnectedRoot> connect_account_sync_root(platform::CloudFiles& cloud_files,
                                                      const std::filesystem::path& sync_folder,
                                                      const std::string& account_id, EngineStatus& status,
                                                      SyncRootSlot& root_id, const Clock& clock);

}  // namespace vt::sync
