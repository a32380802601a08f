// The folder for cleaned copies of images (and the send window's converted copies). It is
// private to the user: a folder "vtcdn-clean" with mode 0700 under the user's runtime folder,
// or under the user's cache folder when there is no usable runtime folder. Nothing in it may
// be reachable or replaceable by another local user, since its files are uploaded in place of
// the user's own.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "platform/known_folders.h"

namespace vt::upload {

inline constexpr const char* kCleanFolderName = "vtcdn-clean";

// Where the folder goes: $XDG_RUNTIME_DIR when it is absolute and a real folder of this user
// that no one else may enter; otherwise $XDG_CACHE_HOME when absolute; otherwise the
// profile's ".cache". None when no place is known.
std::optional<std::filesystem::path> clean_folder_parent(const platform::EnvironmentLookup& environment,
                                                         const platform::KnownFolders& folders);

// The folder, created (parents included) when missing. An existing one must be a real folder
// (not a link) owned by this user; its mode is brought back to 0700. Anything else is refused
// rather than used.
Result<std::filesystem::path> clean_temp_copy(const platform::EnvironmentLookup& environment,
                                              const platform::KnownFolders& folders);
// The same for the running process's environment.
Result<std::filesystem::path> clean_temp_copy();

// Opens the folder for writing copies into it with the *at() calls, after checking again that
// it is a real folder owned by this user with mode 0700. The caller closes the descriptor.
Result<int> open_private_folder(const std::filesystem::path& folder);

}  // namespace vt::upload
