// A folder renamed or moved inside the sync folder, mirrored on the service before it is let
// through: one request renames a folder or a subfolder in place, anything else moves the known
// files one by one. The report is acknowledged once: with success when the service followed,
// with a refusal (the folder keeps its old name) otherwise.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "desktop/sync/tables/cloud_records.h"

namespace vt::sync {

// The platform undoes a rename left unanswered for too long; a move file by file stops this long
// after it began, well before that, and counts what is left as a failure.
inline constexpr std::chrono::seconds kFolderMoveBudget{40};

void mirror_folder_rename(const CloudNotice& notice, const std::filesystem::path& sync_folder,
                          const std::filesystem::path& target, const std::string& display);

// Tests shorten the budget; a zero puts the default back.
void set_folder_move_budget(std::chrono::milliseconds budget);

}  // namespace vt::sync
