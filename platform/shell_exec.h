// Starting other programs with an argument vector, never through a shell, so that no argument
// (a path with spaces, quotes or ";") can change what runs. Failures carry the Windows error
// code that the same start would give there (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/win_errors.h"

namespace vt::platform {

inline constexpr long ERROR_GEN_FAILURE = 31;
inline constexpr long ERROR_BAD_EXE_FORMAT = 193;
inline constexpr long ERROR_CANCELLED = 1223;  // the user declined the elevation

struct ProcessOptions {
  std::string working_folder;  // empty: the caller's
};

// Starts argv[0] (looked up on PATH when it holds no "/") with exactly `argv` and returns once
// it runs, without waiting for it to end. The child lives in a session of its own and is never
// left behind as a zombie of this process.
Status start_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// start_detached for callers that show the system's own text of a failure: 0 once the program
// runs, else the errno value that stopped it.
int spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts argv[0] like start_detached, for a caller that then waits for it with wait_process.
Result<pid_t> start_process(const std::vector<std::string>& argv,
                            const ProcessOptions& options = {});
// Waits for a child of start_process; gives its exit code (128 + the signal when it was killed).
Result<int> wait_process(pid_t pid);

// What the opener and other services use to start programs, so tests can see the argument
// vectors without starting anything.
// A child that its starter waits for.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual pid_t pid() const = 0;
  // Waits up to `timeout` for the child's end: nothing while it still runs, else its exit code
  // (128 + the signal that ended it). Failures carry the system's text ("<message> (os error
  // N)"); a child started with Verb::RunAs whose elevation was declined or could not be asked
  // for ends in a failure with ERROR_CANCELLED.
  virtual Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) = 0;
};

// How a child is started: as the caller, or "runas", with administrator rights: directly when
// the caller is root, else through pkexec, which asks the user.
enum class Verb { Open, RunAs };

// Starts children that the caller then waits for. Start failures carry the system's text and
// the Windows error code of the same start there; "runas" without a way to ask for elevation
// fails with ERROR_CANCELLED.
class ChildStarter {
 public:
  virtual ~ChildStarter() = default;
  virtual Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv, Verb verb,
                                                       const ProcessOptions& options = {}) = 0;
};

// Where elevation comes from. pkexec ends with 126 when the user dismissed its question and
// with 127 when the user may not, or nobody could be asked (no authentication agent); a
// program started this way must never end with either code of its own.
struct ElevationPolicy {
  std::string pkexec = "/usr/bin/pkexec";
  bool caller_is_root = false;  // the program runs as root already and starts it directly
};
ElevationPolicy system_elevation_policy();

std::unique_ptr<ChildStarter> make_child_starter(ElevationPolicy policy = system_elevation_policy());

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual Status start_detached(const std::vector<std::string>& argv) = 0;
};

ProcessLauncher& system_launcher();

}  // namespace vt::platform
