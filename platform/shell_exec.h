// Starting other programs with an argument vector, never through a shell, so that no argument
// (a path with spaces, quotes or ";") can change what runs. Failures carry the Windows error
// code that the same start would give there (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace vt::platform {

inline constexpr long ERROR_GEN_FAILURE = 31;
inline constexpr long ERROR_BAD_EXE_FORMAT = 193;

struct ProcessOptions {
  std::string working_folder;  // empty: the caller's
};

// Starts argv[0] (looked up on PATH when it holds no "/") with exactly `argv` and returns once
// it runs, without waiting for it to end. The child lives in a session of its own and is never
// left behind as a zombie of this process.
Status start_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] like start_detached, for a caller that then waits for it with wait_process.
Result<pid_t> start_process(const std::vector<std::string>& argv,
                            const ProcessOptions& options = {});
// Waits for a child of start_process; gives its exit code (128 + the signal when it was killed).
Result<int> wait_process(pid_t pid);

// What the opener and other services use to start programs, so tests can see the argument
// vectors without starting anything.
class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Status start_detached(const std::vector<std::string>& argv) = 0;
};

ProcessLauncher& system_launcher();

}  // namespace vt::platform
