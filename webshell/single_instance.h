// One running copy per user: the first launch listens on a Unix socket in a folder only its
// user can enter; a later launch hands its arguments and working folder over that socket and
// ends. The listener accepts only peers of the same user (checked with SO_PEERCRED).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vt::webshell {

struct ForwardedLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;  // stops listening and joins the listener thread
};

struct InstanceClaim {
  std::unique_ptr<SingleInstance> primary;  // set when this process is the first
  bool forwarded = false;                   // true when the launch went to the running copy
};

// $XDG_RUNTIME_DIR, or when it is not set a folder of this host under the user's own home
// (~/.cache/vt-runtime-<host>); claim_single_instance makes it.
std::filesystem::path default_runtime_dir();

// Becomes the first instance of `identifier` (calling `on_second_instance` on the listener's
// own thread for each later launch), or hands `launch` to the running one.
Result<InstanceClaim> claim_single_instance(
    const std::string& identifier, const std::filesystem::path& runtime_dir,
    const ForwardedLaunch& launch, std::function<void(ForwardedLaunch)> on_second_instance);

// Ends the running first instance of `identifier` (the listener of its socket, a process of this
// user) with SIGTERM, so that it takes its orderly end, and waits up to `timeout` for it to be
// gone. False when none runs; fails when it is still running at the end of the wait.
Result<bool> end_running_instance(const std::string& identifier, const std::filesystem::path& runtime_dir,
                                  std::chrono::milliseconds timeout);

}  // namespace vt::webshell
