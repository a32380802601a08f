// A child starter for tests: starts real programs (as if every elevation were granted), or
// plays what the system and the user can do instead: a start that fails, a declined
// elevation, a child that ends with a chosen code without running anything. Every start is
// written to the call log.
#pragma once

#include <functional>
#include <mutex>

#include "platform/os_error.h"
#include "platform/shell_exec.h"

namespace vt::platform {

struct FakeChildStarter final : ChildStarter {
  struct Call {
    std::vector<std::string> argv;
    Verb verb;
    std::string working_folder;
  };

  std::optional<long> fail_start;     // a start that fails with this Windows error code
  int fail_start_times = 0;           // ... for this many starts only (0: every start)
  bool decline_elevation = false;     // "runas" ends as a declined question does, at the wait
  std::optional<int> scripted_exit;   // no program runs; the child ends with this code
  int scripted_waits = 0;             // ... after this many waits that find it running
  std::optional<int> fail_wait;       // a wait that fails with this errno value
  // Called with the time-out of each wait of a scripted child (a test moves its clock).
  std::function<void(std::chrono::milliseconds)> on_wait;

  Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv, Verb verb,
                                              const ProcessOptions& options = {}) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({argv, verb, options.working_folder});
    }
    if (fail_start && (fail_start_times == 0 || failed_starts_ < fail_start_times)) {
      ++failed_starts_;
      const int error = *fail_start == ERROR_SHARING_VIOLATION ? ETXTBSY : ENOENT;
      return fail(os_error_text(error), FailureKind::Other, *fail_start);
    }
    if ((verb == Verb::RunAs && decline_elevation) || scripted_exit || fail_wait) {
      auto child = std::make_unique<ScriptedChild>();
      child->declined = verb == Verb::RunAs && decline_elevation;
      child->code = scripted_exit.value_or(0);
      child->waits_left = scripted_waits;
      child->wait_error = fail_wait;
      child->on_wait = on_wait;
      return std::unique_ptr<ChildProcess>(std::move(child));
    }
    return real_->start(argv, Verb::Open, options);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  struct ScriptedChild final : ChildProcess {
    bool declined = false;
    int code = 0;
    int waits_left = 0;
    std::optional<int> wait_error;
    std::function<void(std::chrono::milliseconds)> on_wait;
    pid_t pid() const override { return 0; }
    Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) override {
      if (on_wait) on_wait(timeout);
      if (wait_error) return os_failure(*wait_error, FailureKind::Other);
      if (declined) return fail(os_error_text(ECANCELED), FailureKind::Cancelled, ERROR_CANCELLED);
      if (waits_left > 0) {
        --waits_left;
        return std::optional<int>{};
      }
      return std::optional<int>{code};
    }
  };

  std::unique_ptr<ChildStarter> real_ = make_child_starter(ElevationPolicy{"", true});
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  int failed_starts_ = 0;
};

}  // namespace vt::platform
