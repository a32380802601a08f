// A failed system call of the local file system as a failure value, in the system's own words.
#pragma once

#include <cstring>

#include "base/failure.h"

namespace vt {

inline Failure errno_failure(int error) { return fail(std::strerror(error), FailureKind::Io); }

}  // namespace vt
