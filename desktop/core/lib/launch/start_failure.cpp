/*
 * Each function writes the failure's text to the given stream as one line, flushed by std::endl,
 * and returns the exit code without ending the process itself.
 */
#include "desktop/core/lib/launch/start_failure.h"

namespace vt::core {

int client_failed_to_start(std::ostream& out, const Failure& failure) {
  out << "Varnotek CDN failed to start: " << failure.message << std::endl;
  return kStartFailedExitCode;
}

int configuration_failed(std::ostream& out, const Failure& failure) {
  out << failure.message << std::endl;
  return kStartFailedExitCode;
}

int uninstaller_failed_to_start(std::ostream& out, const Failure& failure) {
  out << "Varnotek CDN uninstaller failed to start: " << failure.message << std::endl;
  return kStartFailedExitCode;
}

}  // namespace vt::core
