// Cleaned copies shared within the process. Equal cleaned contents get the same file name, so
// two uploads of one picture can hold the same copy at once: each copy is counted by its
// owners, written only when no one holds it, and deleted when its last owner lets go.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "desktop/upload/image_cleaners/image_bytes.h"

namespace vt::upload {

// Places `bytes` as `name` in the private `folder` and counts one owner more. A copy that
// another owner already holds is shared as it stands (equal names mean equal bytes) and never
// rewritten; otherwise the bytes go to a fresh file that then replaces whatever lay at the
// name (a copy left by an earlier run, a planted link) without following it.
Result<std::filesystem::path> hold_clean_copy(const std::filesystem::path& folder, std::string_view name,
                                              ByteView bytes);

// One owner lets go of the copy; the last one deletes the file, ignoring any failure.
void release_clean_copy(const std::filesystem::path& path);

// The number of owners that hold the copy at `path` now.
int clean_copy_owners(const std::filesystem::path& path);

}  // namespace vt::upload
