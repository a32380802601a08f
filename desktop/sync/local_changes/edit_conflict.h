// A file changed both here and on the service: the user's version is kept beside it as a copy
// whose name says it is a conflict, from which computer and when; the file goes back to the
// service's version (or goes away when the service no longer has it), and the conflicts file,
// a notification and the activity log record it. Nothing is sent to the service.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/sync/local_changes/content_match.h"
#include "desktop/sync/tables/change_records.h"

namespace vt::platform {
class CloudFiles;
class FileActions;
}  // namespace vt::platform

namespace vt::sync {

struct EditConflictTools {
  platform::CloudFiles* cloud_files = nullptr;
  platform::FileActions* file_actions = nullptr;
  const Clock* clock = &system_clock();
  std::function<std::string()> computer_name;  // the service client's own when empty
  // The service's digest of its stored file; when empty, or when it gives none, every call is
  // taken as a conflict.
  std::function<std::optional<ServiceDigest>(const Target&)> service_digest;
};

// The copy's name for try `n` (1, 2, ...): "<stem> (<word> <computer> <stamp>[ n])<ext>", the
// extension being the name from its last "." unless that dot is the first character. The
// computer's name loses the characters a file name cannot hold.
std::string conflict_copy_name(const std::string& file_name, const std::string& word, const std::string& computer,
                               const std::string& stamp, unsigned n);

// `change` is the service's current record of the file, or none when the service no longer has
// it. A file that holds what the service stores is no conflict: it is marked in sync at the
// service's version and nothing is copied (an upload whose reply was lost, when the client
// stopped between the service storing it and the mark, meets the service's copy of itself).
// Runs on the engine thread. Fails only when the user's version could not be copied, and then
// changes nothing.
Status handle_edit_conflict(const EditConflictTools& tools, const std::filesystem::path& root,
                            const std::filesystem::path& path, const std::optional<Change>& change);

// The local pass's retry for a LOCAL_EDITS entry: puts the service's version back while the file
// still holds what its conflict copy holds. A file written since is copied aside once more
// (a new conflict copy, logged and notified like the first) and then put back, or left waiting
// in LOCAL_EDITS at its new version. Fails while the file cannot be put back yet.
Status restore_set_aside_edit(const EditConflictTools& tools, const std::filesystem::path& root,
                              const std::filesystem::path& path, const LocalEdit& edit);

// Puts the service's version back at `path` as an in-sync placeholder without data, but only
// while the file's content is still at `content_version`: ERROR_CLOUD_FILE_NOT_IN_SYNC otherwise,
// and nothing changed. A pinned file is pinned again afterwards.
Status restore_service_version_at(platform::CloudFiles& cloud_files, const std::filesystem::path& path,
                                  const Change& change, std::uint64_t content_version);

}  // namespace vt::sync
