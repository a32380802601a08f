// The setup without a display: no window of its own, the installer package of the existing
// installation's scope (for this user when there is none) run on the terminal, where the
// package asks its own question, or passive with "/P" "/UPDATE" in update mode. The setup ends
// with the package's exit code, so that a script or the client's updater learns of a failure.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/shell_exec.h"
#include "setup/packages/packages.h"

namespace vt::setup {

// The exit code when the package could not be written, started or waited for.
inline constexpr int kTerminalRunFailed = 1;

struct TerminalRunServices {
  platform::Registry* registry = nullptr;
  platform::ChildStarter* starter = nullptr;
  Packages packages;
  std::filesystem::path temp;  // the system's temporary folder
  pid_t pid = 0;               // names the work folder
  std::vector<std::string> command_line;  // argv[0] first
  std::ostream* errors = nullptr;         // one line per failure of our own
};

// Runs the package and waits for it without a time limit; the work folder is removed once the
// package has ended or could not start. Gives the package's exit code, or kTerminalRunFailed.
int run_package_on_terminal(const TerminalRunServices& services);

}  // namespace vt::setup
