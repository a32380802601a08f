// The delete guard: every deletion in the sync folder is let through at once, collected, and
// once the user has stopped deleting for a moment sent to the service's trash as one batch, or,
// when the batch is larger than the user's limit (or something is held already), held until the
// user confirms or cancels it on the main page.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/local_helpers.h"

namespace vt::sync {

// How long the guard waits after the last deletion, and how often it looks.
inline constexpr std::chrono::milliseconds kDeleteQuietTime{2500};
inline constexpr std::chrono::milliseconds kDeleteGuardTick{300};

// The delete report's handler: queues a record for a file the service knows (for a folder, one
// for each known file under it and one for the folder) and acknowledges the report.
void on_notify_delete(const CloudNotice& notice);

// Marks the records' paths queued, appends them and starts the guard thread unless it runs.
void queue_pending_deletes(std::vector<PendingDelete> records);

// The records a folder leaving the sync folder stands for: one file record for every indexed
// file below it that is not queued already, then the folder's own record.
std::vector<PendingDelete> folder_delete_records(const std::filesystem::path& sync_folder,
                                                 const std::filesystem::path& folder);

// A file replaced by a rename over it (`mv -f`): its queued deletion is sent to the trash now,
// not after the quiet time, because the rename needs its place on the service free. False when
// no deletion of exactly `path` waits in the queue; a failed request puts it back in the queue.
// The caller forgets the file's index entry.
Result<bool> trash_queued_delete_now(const std::filesystem::path& path);

// Whether a guard thread runs now (tests wait for it to end).
bool delete_guard_running();

}  // namespace vt::sync
