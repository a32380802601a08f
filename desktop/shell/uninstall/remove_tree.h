// Deleting a folder with everything in it without ever leaving it: the walk goes through
// directory descriptors, so a folder swapped for a link half-way cannot lead it elsewhere; a link
// is removed as a link, its target left alone; nothing on another mount is entered, so a file
// system mounted inside (a removable disk, a network share, a running client's sync folder)
// keeps its files, and the folders above it stay.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace vt::shell {

// Removes `path`: a link or a file as itself, a folder with its contents. Fails, with the
// system's text of the first refusal, when anything under it stayed; what could go has gone.
Status remove_tree(const std::filesystem::path& path);

}  // namespace vt::shell
