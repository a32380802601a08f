// What an installer package does once it knows its folder: the payload's files into the folder,
// the desktop entry and icon, and last the uninstall entry, so that an entry always names a
// complete installation.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "packaging/product/install_layout.h"

namespace vt::packaging {

// Exit codes of the packages. pkexec's own 126 and 127 are never used: through pkexec the
// setup reads them as a declined elevation.
inline constexpr int kExitDone = 0;
inline constexpr int kExitNotConfirmed = 1;
inline constexpr int kExitFiles = 3;
inline constexpr int kExitEntry = 4;
inline constexpr int kExitNotAdministrator = 5;
inline constexpr int kExitRegistry = 6;

// Unpacks the payload (a zstd tar) into `folder`, made with its parents. Existing files are
// replaced by a rename, never written through: a running program keeps its old file, a link in
// a file's place is replaced, not followed. Members may not leave the folder.
Status extract_payload(std::string_view payload, const std::filesystem::path& folder);

// The desktop entry and the icon (from the installed logo) below `share`; each written whole
// and renamed into place.
Status install_desktop_entry(const std::filesystem::path& share, const std::filesystem::path& folder);

// The scope's uninstall entry for the installation in `folder`.
Status write_uninstall_entry(platform::Registry& registry, Scope scope, const std::filesystem::path& folder);

// Writes `bytes` to a new file beside `path` and renames it over `path`.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

}  // namespace vt::packaging
