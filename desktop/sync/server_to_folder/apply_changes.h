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
#include "desktop/sync/tables/change_records.h"

namespace vt::sync {

// Where a service file lies in the sync folder: the domain, the folder (one level), the folder
// levels of the stored name and the name, each made safe. Nothing when the result would not lie
// strictly under `folder` (a record the service should never send).
std::optional<std::filesystem::path> change_local_path(const std::filesystem::path& folder, const Change& change);
// `folder` joined with `levels`; nothing unless every level is one plain name (not empty, "."
// or "..", without "/" or NUL) and the result lies strictly under `folder`. The name mapping
// already makes every level of the service's records safe: this is the guard behind it.
std::optional<std::filesystem::path> path_below(const std::filesystem::path& folder,
                                                const std::vector<std::string>& levels);

Status apply_server_changes(PullContext& pull, std::vector<Change>& changes);
Status finish_server_pull(PullContext& pull);

// Fills apply_changes, finish_pull and fetch of the parts with this side of the sync.
void fill_apply_parts(EngineParts& parts);

}  // namespace vt::sync
