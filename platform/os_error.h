// The system's own description of an error number, as the programs show it wherever a file or
// process operation of the system failed: "<message> (os error N)".
#pragma once

#include <string>
#include <system_error>

#include "base/failure.h"

namespace vt::platform {

inline std::string os_error_text(int error) {
  return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

inline Failure os_failure(int error, FailureKind kind = FailureKind::Io) {
  return fail(os_error_text(error), kind, error);
}

}  // namespace vt::platform
