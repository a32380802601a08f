// The launcher of "--uninstall-ui": copies the running program into a private temporary folder
// and starts the copy as the uninstaller window, so that the installation folder can be removed
// while the uninstaller runs.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/private_folder.h"

namespace vt::shell {

inline constexpr const char* kUninstallCopyName = "Varnotek CDN Uninstall.exe";

// The system's temporary folder joined with "vtcdn-uninstall-" and this process's id. Not
// created here.
std::filesystem::path uninstall_temp_dir();

// The folder the uninstaller window keeps its files in and removes when it closes: the private
// folder its launcher copied it into, when `program_folder` is one ("vtcdn-uninstall-…" right
// under the temporary folder), so that the copy goes with it; any other folder (a program
// started with "--uninstall-run" from where it is installed) is never removed, and the window
// then makes a fresh folder of its own.
std::filesystem::path uninstaller_folder(const std::optional<std::filesystem::path>& program_folder);

// The copy that runs from the folder must not be swappable by another user.
using platform::make_private_folder;

// Copies `program` to `folder`/`name`: written under a temporary name and renamed into place,
// so nothing ever starts a half-written copy; an earlier copy of that name is replaced.
Result<std::filesystem::path> copy_program(const std::filesystem::path& program,
                                           const std::filesystem::path& folder, const std::string& name);

struct LauncherServices {
  std::filesystem::path program = "/proc/self/exe";  // the running executable
  // The folder the program was started from; none when the program's path cannot be read,
  // and then nothing is launched.
  std::optional<std::filesystem::path> install_dir;
  std::filesystem::path temp_dir = uninstall_temp_dir();
  // Starts argv[0] with exactly `argv` in `working_folder`, without waiting for it.
  std::function<Status(const std::vector<std::string>& argv, const std::string& working_folder)> start;
};

// Each step's failure ends the launch, an unknown install folder first of all; a failure to
// start the copy is dropped.
Status launch_uninstaller(const LauncherServices& services);

// The folder of the running executable; none when the executable's path cannot be read.
std::optional<std::filesystem::path> running_program_folder();

}  // namespace vt::shell
