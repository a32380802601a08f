// uninstall.exe, which the packages put into the install folder: it removes the payload's
// files, the scope's desktop entry and icon and uninstall entry, and then the folder only if
// nothing else is left in it, so a user's own files stay.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "packaging/product/install_layout.h"

namespace vt::packaging {

// The scope whose uninstall entry names `folder` (the same folder, however written), the
// machine's first; nothing when neither does, and then no entry, desktop entry or icon is
// touched.
std::optional<Scope> scope_of_installation(platform::Registry& registry, const std::filesystem::path& folder);

// Removes the installation in `folder`. `share` is the scope's folder of desktop entries.
Status remove_installation(platform::Registry& registry, std::optional<Scope> scope,
                           const std::filesystem::path& folder, const std::filesystem::path& share);

}  // namespace vt::packaging
