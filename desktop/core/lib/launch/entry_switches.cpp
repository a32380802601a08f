/*
 * Picks the start mode by testing the uninstall switches in order of precedence; the first match
 * returns and later ones are ignored.
 */
#include "desktop/core/lib/launch/entry_switches.h"

namespace vt::core {

EntryMode entry_mode(const Arguments& args) {
  if (has_argument(args, "--uninstall")) return SilentUninstall{has_argument(args, "--forget-key")};
  if (has_argument(args, "--uninstall-ui")) return UninstallLauncher{};
  if (auto folder = argument_after(args, "--uninstall-run")) return UninstallWindow{*folder};
  return NormalClient{};
}

}  // namespace vt::core
