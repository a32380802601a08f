// The entry of vtcdn-setup. A display decides the way, once and first: with one, the setup page
// in its window (exit code 0 once the window is closed or the installed client launched, 101
// when the shell cannot start); without one, the installer package on the terminal, whose exit
// code becomes the setup's.
#pragma once

#include "setup/packages/packages.h"

namespace vt::setup {

inline constexpr int kSetupStartFailed = 101;

// `packages`: what the setup installs (the program's own; tests give it stand-ins).
int setup_main(const Packages& packages);

}  // namespace vt::setup
