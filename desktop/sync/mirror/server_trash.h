// Files deleted from the sync folder go to the service's trash, from which the user can take
// them back. A batch of the delete guard (or the batch the user confirmed) is sent here; while
// its request runs the change feed leaves its files alone, and afterwards the folders it emptied
// are cleaned up on the service.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/sync/tables/identity.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

// At most this many addresses go into one trash request.
inline constexpr std::size_t kTrashChunk = 500;

// Sends the batch's files to the trash (blocking), then starts the cleanup of its folders.
// Records of files that stand in the folder again (an editor deleted and re-created the file)
// are left out: the file is still the user's, and the local pass uploads it over its old copy.
// `cloud_files` answers whether a path exists; without it no record is left out.
void trash_deleted_batch(std::vector<PendingDelete> batch, platform::CloudFiles* cloud_files);

// POST /trash in chunks of kTrashChunk, stopping at the first failed chunk.
Status trash_cdn_copies(const std::vector<Target>& places);

// Trashes the one copy an upload left behind and logs the outcome, `reason` first.
void report_trash_result(const std::filesystem::path& sync_folder, const std::filesystem::path& path,
                         const Target& place, const std::string& reason);

}  // namespace vt::sync
