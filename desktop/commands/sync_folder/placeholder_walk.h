// The walk that clears a folder of placeholders by one of two rules and counts what stays.
// It lists through the cloud-files layer, whose records outlive the folder's registration, so
// a file whose data is not on the disk is never taken for one of the user's files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "platform/cloud_files/cloud_files.h"

namespace vt::commands {

enum class RemoveRule {
  Offline,  // placeholders whose data is not on the disk go
  InSync,   // placeholders in sync with the service go, unless the service holds a cleaned copy
};

// Called before each removal and, when the removal failed, to take the mark back.
struct RemovalMarks {
  std::function<void(const std::filesystem::path&)> mark;
  std::function<void(const std::filesystem::path&)> unmark;
};

struct WalkCounts {
  std::uint64_t removed = 0;     // files deleted
  std::uint64_t kept = 0;        // files left in place
  std::uint64_t local_only = 0;  // of the kept: not on the service, or holding changes not uploaded
  bool operator==(const WalkCounts&) const = default;
};

// Depth first, in listing order. A sub-folder left with no file is removed; folders are never
// counted. Links are never followed. What cannot be listed is skipped, what cannot be removed
// is kept; the walk itself never fails. Blocking.
WalkCounts walk_remove_placeholders(platform::CloudFiles& layer, platform::FileActions& actions,
                                    const std::filesystem::path& folder, RemoveRule rule,
                                    const RemovalMarks& marks = {});

// Removes one file or empty folder through the layer (its record goes with it); an item the
// layer does not know as part of any sync folder is removed as it is.
bool remove_entry(platform::FileActions& actions, const std::filesystem::path& path);

}  // namespace vt::commands
