// After a rename that the service followed, the placeholder at its new path carries the new
// identity (and the version the service gave it) and is marked in sync: shortly after the
// rename has taken effect, and once more a little later in case the first came too early.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vt::sync {

enum class RemarkSync {
  MarkInSync,
  // The service holds a newer version than the one the file was in sync with: the mark would
  // pass the old bytes off as that version.
  KeepState,
};

// Returns at once; the work runs on a short thread and its failures are ignored, except that a
// placeholder missing at its new path on the first try (the rename did not happen after all)
// makes the engine's next poll a full listing.
void spawn_rename_remark(std::filesystem::path path, std::string identity, std::optional<std::string> etag,
                         RemarkSync sync = RemarkSync::MarkInSync);

}  // namespace vt::sync
