// Children that their starter waits for, through a process descriptor: a wait with a time-out
// is one poll, and the descriptor keeps naming the child even once its id could be reused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/shell_exec.h"

// Handed to posix_spawnp as it is, so the child inherits this process's environment.
extern char** environ;

namespace vt::platform {
namespace {

// These two codes are read as refusals only for children started through pkexec; from a directly
// started child, 126 and 127 are ordinary exit codes.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorised = 127;

// Turns an errno value into the Windows number that goes into a Failure's code, for a failed spawn
// and a failed pidfd_open alike. EACCES, for instance, becomes 5; an errno not listed becomes
// ERROR_GEN_FAILURE.
long windows_start_code(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 2;  // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM: return 5;  // ERROR_ACCESS_DENIED
    case ENOMEM: return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;  // a program file still open for writing
    default: return ERROR_GEN_FAILURE;
  }
}

// One failure for both ways of being refused: start() returns it when pkexec cannot be run,
// wait_for() when pkexec's exit code says no. Callers can therefore test for ERROR_CANCELLED
// alone.
Failure elevation_declined() {
  return fail(os_error_text(ECANCELED), FailureKind::Cancelled, ERROR_CANCELLED);
}

// Owns the descriptor but not the process: destroying the object closes the descriptor and neither
// ends the child nor waits for it.
class SystemChild final : public ChildProcess {
 public:
  SystemChild(pid_t pid, int pidfd, bool through_pkexec)
      : pid_(pid), pidfd_(pidfd), through_pkexec_(through_pkexec) {}
  ~SystemChild() override {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  pid_t pid() const override { return pid_; }

  // Has three outcomes: a failure, an empty optional while no end has been seen, or the exit code.
  // A negative time-out makes poll wait without limit.
  Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) override {
    // The child was reaped when its code was stored, and a second waitpid would fail, so later
    // calls are answered from the stored code.
    if (ended_) return ended_;
    // A process descriptor becomes readable when its process ends, which is what lets poll do the
    // waiting.
    pollfd watch{pidfd_, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(timeout.count()));
    // A signal cuts the wait short and counts as "not ended yet", so an empty result can come
    // before the time-out has passed; callers loop.
    if (ready < 0 && errno == EINTR) return std::optional<int>{};
    if (ready < 0) return os_failure(errno, FailureKind::Other);
    if (ready == 0) return std::optional<int>{};
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped < 0) return os_failure(errno, FailureKind::Other);
    if (reaped == 0) return std::optional<int>{};
    // Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 128 + 9 =
    // 137, while one that exits with 3 gives 3.
    int code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (through_pkexec_ && (code == kPkexecDismissed || code == kPkexecNotAuthorised)) {
      return elevation_declined();
    }
    ended_ = code;
    return ended_;
  }

 private:
  pid_t pid_;
  int pidfd_;
  bool through_pkexec_;
  std::optional<int> ended_;
};

class SystemChildStarter final : public ChildStarter {
 public:
  explicit SystemChildStarter(ElevationPolicy policy) : policy_(std::move(policy)) {}

  Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv, Verb verb,
                                              const ProcessOptions& options) override {
    // command[0] is read below, so an empty vector has to stop here; it is reported like a program
    // file that was not found.
    if (argv.empty()) return fail(os_error_text(ENOENT), FailureKind::NotFound, 2);
    std::vector<std::string> command = argv;
    const bool through_pkexec = verb == Verb::RunAs && !policy_.caller_is_root;
    if (through_pkexec) {
      // Without pkexec nobody can be asked, which is what a declined question means to callers.
      if (policy_.pkexec.empty() || ::access(policy_.pkexec.c_str(), X_OK) != 0) return elevation_declined();
      // {"/bin/sh", "-c", "exit 4"} becomes {pkexec, "/bin/sh", "-c", "exit 4"}: pkexec is the
      // program started, and the rest are its arguments.
      command.insert(command.begin(), policy_.pkexec);
    }
    // The pointers lead into the strings of `command`, which must not change from here until the
    // spawn. The closing null marks the end of the argument vector.
    std::vector<char*> pointers;
    for (auto& argument : command) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child, so this process's own working folder stays as it
    // was.
    if (!options.working_folder.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Blocked signals and ignored ones would pass through exec to the child. An empty mask and the
    // default action for SIGPIPE keep this process's own settings from changing how the program
    // behaves.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // Returns the error number instead of setting errno. A name without a slash is looked up in
    // PATH.
    int error = ::posix_spawnp(&pid, command[0].c_str(), &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
      return fail(os_error_text(error), error == ENOENT ? FailureKind::NotFound : FailureKind::Other,
                  windows_start_code(error));
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
      // Not watchable: end it rather than leave an installer running that nobody waits for.
      int open_error = errno;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return fail(os_error_text(open_error), FailureKind::Other, windows_start_code(open_error));
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<SystemChild>(pid, pidfd, through_pkexec));
  }

 private:
  ElevationPolicy policy_;
};

}  // namespace

// Goes by the effective user id, and leaves the pkexec path at the default that ElevationPolicy
// gives it.
ElevationPolicy system_elevation_policy() {
  ElevationPolicy policy;
  policy.caller_is_root = ::geteuid() == 0;
  return policy;
}

std::unique_ptr<ChildStarter> make_child_starter(ElevationPolicy policy) {
  return std::make_unique<SystemChildStarter>(std::move(policy));
}

}  // namespace vt::platform
