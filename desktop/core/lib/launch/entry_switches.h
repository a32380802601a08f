// What the process is, decided from the command line before anything else runs: one of the
// three uninstall modes or the normal client. Switches match whole arguments only.
#pragma once

#include <string>
#include <variant>

#include "desktop/core/lib/launch/launch_verbs.h"

namespace vt::core {

struct SilentUninstall {
  bool forget_keys = false;
};
struct UninstallLauncher {};
struct UninstallWindow {
  std::string install_dir;
};
struct NormalClient {};

using EntryMode = std::variant<SilentUninstall, UninstallLauncher, UninstallWindow, NormalClient>;

// "--uninstall" wins over "--uninstall-ui", which wins over "--uninstall-run <folder>"; a final
// "--uninstall-run" starts the normal client.
EntryMode entry_mode(const Arguments& args);

}  // namespace vt::core
