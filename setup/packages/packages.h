// The two installer packages that the setup program carries, and the writing of one of them
// into the setup's work folder, from where the install job runs it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vt::setup {

struct Packages {
  std::string_view user;
  std::string_view machine;
};

// The packages of this build, in the program's read-only data.
Packages embedded_packages();

// "<temp>/vtcdn-setup-<pid>".
std::filesystem::path work_folder(const std::filesystem::path& temp, pid_t pid);

// "Varnotek CDN_0.37.0_x64-setup.exe" or "..._x64-machine-setup.exe".
std::string package_file_name(bool machine);

// Writes the scope's package into the work folder and gives its path. The temporary folder is
// shared by every user and the folder's name is easy to guess: the work folder must be this
// user's own private folder, and the package a new file made here (an earlier file of the same
// name in our own folder is removed first), so that nobody else's link or program is ever
// written through or run. Failures carry the system's text; a package of no bytes fails with
// "empty".
Result<std::filesystem::path> unpack_installer(const Packages& packages, bool machine,
                                               const std::filesystem::path& temp, pid_t pid);

}  // namespace vt::setup
