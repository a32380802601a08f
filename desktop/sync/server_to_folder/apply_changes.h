// The server-to-folder half of a poll: each change of the feed becomes a placeholder, a refresh,
// a move or a removal in the sync folder and an entry of the file index, and a full listing ends
// by removing the cloud-only placeholders of files the service no longer has. A user's local
// change is never overwritten or removed here: it is left in place with a log line, or handed to
// the conflict handling. Nothing here fails a poll; every problem is a line in the activity log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/server_to_folder/local_names.h"
#include "desktop/sync/tables/change_records.h"

namespace vt::sync {

Status apply_server_changes(PullContext& pull, std::vector<Change>& changes);
Status finish_server_pull(PullContext& pull);

// Fills apply_changes, finish_pull and fetch of the parts with this side of the sync.
void fill_apply_parts(EngineParts& parts);

}  // namespace vt::sync
