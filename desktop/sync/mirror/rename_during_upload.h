// An upload that succeeded while the user renamed, moved or deleted its file: the file is looked
// for by its size and times, and the uploaded copy follows it on the service (and the file becomes
// its placeholder), goes to the service's trash when the file is gone or stands where the
// service will not take it, or stays as it is when several files look alike.
#pragma once

#include <filesystem>

#include "desktop/sync/engine_parts/engine_parts.h"

namespace vt::sync {

// Runs on the engine thread; every outcome ends in log lines.
void follow_rename_during_upload(const std::filesystem::path& sync_folder, const std::filesystem::path& upload_path,
                                 const UploadedCopy& copy, const UploadFingerprint& fingerprint);

// The plain files of the sync folder (hidden and system trees, and placeholders, left out) whose
// size and times equal the fingerprint.
std::vector<std::filesystem::path> upload_candidates(platform::CloudFiles& cloud_files,
                                                     const std::filesystem::path& sync_folder,
                                                     const UploadFingerprint& fingerprint);

}  // namespace vt::sync
