// The shell configuration of the setup program: its identity, its one window "main" on the setup
// page (fixed size, centred, drawn without the system's frame), the page's policy, the shell
// operations its page may call, and the logo as the default window icon.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "webshell/page_set.h"
#include "webshell/permissions.h"
#include "webshell/shell.h"

namespace vt::setup {

inline constexpr const char* kSetupWindow = "main";

struct SetupPackageInfo {
  std::string name;
  std::string version;
  std::string package_name;
};

struct SetupContext {
  webshell::ShellConfig shell;
  SetupPackageInfo package;
};

webshell::WindowRecord setup_window_record();

// Local pages of the window "main" only. Toggling maximisation comes with the window actions
// for the drag regions; the window is not maximisable, so it does nothing. No dialog operation:
// the folder dialog is opened natively behind `pick_dir`.
std::vector<webshell::Grant> setup_grants();

SetupContext setup_context(const webshell::PageSet& pages);

// setup_context on a thread with an 8 MiB stack, waited for.
Result<SetupContext> setup_context_on_big_stack(const webshell::PageSet& pages);

}  // namespace vt::setup
