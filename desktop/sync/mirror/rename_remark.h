// After a rename that the service followed, the placeholder at its new path carries the new
// identity (and the version the service gave it), and is marked in sync only when it was in sync
// before the rename and its content has not changed since: shortly after the rename has taken
// effect, and once more a little later in case the first came too early. An edit not yet sent
// stays an edit, for the local pass to upload.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vt::sync {

// What the placeholder was before the rename: read at the old path before the rename is let
// through, so that nothing written afterwards counts as in sync.
struct RenameBasis {
  bool was_in_sync = false;
  std::uint64_t content_version = 0;
};
RenameBasis rename_basis(const std::filesystem::path& path);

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
                         RenameBasis basis, RemarkSync sync = RemarkSync::MarkInSync);

}  // namespace vt::sync
