// A rename or move the user makes in the sync folder, mirrored on the service before it is let
// through: a file's new place is moved (and renamed) on the service, a folder goes to the folder
// mirror, an item moved out of the folder counts as deleted. The report is acknowledged exactly
// once on every path, and the client's records follow the file only once the acknowledgement
// went through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/sync/tables/cloud_records.h"
#include "desktop/sync/tables/identity.h"

namespace vt::sync {

void mirror_local_rename(const CloudNotice& notice);

// The service side of a file rename; `place`, `id` and `etag` follow what the service says.
struct FileMove {
  Target old_place;
  std::string new_domain;
  std::string new_folder;
  std::string new_file_name;  // in the folder, with its subfolders
  std::string new_service_name;
  std::string new_local_name;
  std::string old_local_name;
  std::string display;  // the source's display path
};
struct FileMoved {
  Target place;
  std::int64_t id = 0;
  std::optional<std::string> etag;
};
Result<FileMoved> mirror_file_move(const FileMove& move, std::int64_t id);

// The client's records of a file that moved: drops the identity-cache entries of `from` (any
// letter case) and puts `to` there with the place.
void identity_cache_move(const std::filesystem::path& from, const std::filesystem::path& to, const Target& place);
// Moves the entry of `id` to the path and place (and the version tag when given), or adds one
// with the size of the file at the path (0 when it cannot be read) and no change time.
void file_index_rename_entry(std::int64_t id, const std::filesystem::path& path, const Target& place,
                             const std::optional<std::string>& etag);

// What a moved file's records keep of the version the service named in its move reply. The
// reply names the service's newest content, which is the file's own only when it equals the
// version the file was in sync with; otherwise another device changed the file meanwhile and
// the feed's change must still reach it (a refresh, or the conflict step for an edit here).
struct MovedVersion {
  std::optional<std::string> etag;  // the version the records keep; none: they keep theirs
  bool own_echo = false;            // the feed's next change of the file is this move's echo
  bool changed_on_service = false;
};
MovedVersion moved_version(const std::optional<std::string>& base, const std::optional<std::string>& reply);
// The version the file at `path` was last in sync with: the layer's record, else the index's.
std::optional<std::string> base_version(const std::filesystem::path& path, std::int64_t id);

// Lets the report go ahead or refuses it through the engine's cloud-files layer; false when the
// layer did not take the answer (time-out, disconnected, no layer).
bool acknowledge(const CloudNotice& notice, bool accept);

}  // namespace vt::sync
