// What the program writes to the standard error stream when it cannot start, and the exit
// code it then ends with. The client is a windowed program: these lines are for whoever
// started it from a terminal or reads the session's log.
#pragma once

#include <ostream>

#include "base/result.h"

namespace vt::core {

inline constexpr int kStartFailedExitCode = 101;

// "Varnotek CDN failed to start: " and the failure's text.
int client_failed_to_start(std::ostream& out, const Failure& failure);

// The shell configuration could not be built: its text as it stands, since a thread that
// could not start already says so ("unable to create thread with 8MiB stack: …").
int configuration_failed(std::ostream& out, const Failure& failure);

// "Varnotek CDN uninstaller failed to start: " and the failure's text.
int uninstaller_failed_to_start(std::ostream& out, const Failure& failure);

}  // namespace vt::core
