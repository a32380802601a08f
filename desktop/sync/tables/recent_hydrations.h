// RECENT_HYDRATIONS: when each file's data last came onto the disk (FILETIME counts). The
// engine's fetch notes every download it completes; the free-space worker notes the downloads
// its own reads cause, and counts a download as a use of the file.
#pragma once

#include <filesystem>
#include <map>

#include "platform/cloud_files/cf_types.h"

namespace vt::sync {

// Keeps the later of the stored time and `when`.
void note_recent_hydration(const std::filesystem::path& path, platform::FILETIME_COUNT when);
std::map<std::filesystem::path, platform::FILETIME_COUNT> recent_hydrations();
void clear_recent_hydrations();

}  // namespace vt::sync
