// A folder that only this user may enter, for files that a program later runs or trusts (a
// copy of itself, an installer package). The system's temporary folder is shared by every user
// of the machine, and names made of a process id are easy to guess, so a folder of that name
// made first by someone else must never be used.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace vt::platform {

// Creates `folder` (and missing parents) with mode 0700. An existing folder is used only when
// it is a real folder (not a link) owned by this user, and is then brought to 0700; anything
// else fails with the system's text for "permission denied".
Status make_private_folder(const std::filesystem::path& folder);

}  // namespace vt::platform
