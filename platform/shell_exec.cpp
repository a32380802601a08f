/*
 * Starts programs from argument vectors and turns errno values into failures with Windows codes.
 * Both start paths resolve argv[0] to a path and build a null-terminated pointer array before any
 * child exists. The detached path then forks twice and learns the outcome through a pipe, while
 * the waitable path uses posix_spawn and hands out the pid, which the caller passes to
 * wait_process to reap the child.
 */
#include "platform/shell_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/translate.h"

extern char** environ;

namespace vt::platform {
namespace {

long windows_code(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 2;  // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM:
      return 5;  // ERROR_ACCESS_DENIED
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

Failure start_failure(const std::string& program, int error) {
  FailureKind kind = error == ENOENT     ? FailureKind::NotFound
                     : error == EACCES   ? FailureKind::Refused
                                         : FailureKind::Other;
  return fail(tr("Не удалось запустить {program}: {error}",
                       {{"program", program}, {"error", std::strerror(error)}}),
              kind, windows_code(error));
}

// The program's full path: argv[0] itself when it holds a slash, otherwise the first
// executable of that name on PATH. Gives an errno value on failure.
int resolve_program(const std::string& name, std::string& path) {
  if (name.empty()) return ENOENT;
  if (name.find('/') != std::string::npos) {
    path = name;
    return 0;
  }
  const char* search = std::getenv("PATH");
  std::string folders = search && *search ? search : "/usr/local/bin:/usr/bin:/bin";
  // An EACCES from one folder outlasts ENOENT from later ones, so a file that exists but may not
  // be executed ends as code 5, not 2.
  int found_error = ENOENT;
  size_t start = 0;
  // The <= lets an empty last entry be tried: for "/bin:" the second pass starts at 5, the
  // string's size, and searches "."; start then becomes 6 and the loop ends.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      return 0;
    }
    if (errno == EACCES) found_error = EACCES;
    start = end + 1;
  }
  return found_error;
}

// The pointers borrow the buffers of argv's strings, so argv must stay alive and unchanged until
// the exec or spawn has used them.
std::vector<char*> c_strings(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

Status start_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (int error = spawn_detached(argv, options); error != 0) return start_failure(argv.empty() ? "" : argv[0], error);
  return ok();
}

int spawn_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return ENOENT;
  std::string path;
  if (int error = resolve_program(argv[0], path); error != 0) return error;
  // Built before the fork, because push_back allocates and the child must not.
  std::vector<char*> arguments = c_strings(argv);

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;

  // Two forks: the middle process ends at once, so the program is adopted by init and never
  // becomes our zombie, whether or not anybody runs a child watch. Only async-signal-safe calls
  // happen between fork and exec.
  pid_t middle = ::fork();
  if (middle < 0) {
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (middle == 0) {
    ::close(report[0]);
    pid_t child = ::fork();
    if (child != 0) {
      if (child < 0) {
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
      }
      ::_exit(0);
    }
    ::setsid();
    // The signal mask and an ignored SIGPIPE both survive exec, so without this reset the program
    // would inherit this process's settings.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // A folder that can't be entered is reported through the same pipe as a failed exec, so a
    // missing one also reads as ENOENT.
    if (!options.working_folder.empty() && ::chdir(options.working_folder.c_str()) != 0) {
      int error = errno;
      (void)!::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::execve(path.c_str(), arguments.data(), environ);
    int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // If something else reaped the middle process first, waitpid fails with ECHILD and the loop
  // simply ends; status is not used.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  // Blocks until an errno arrives or the last write end closes. End of file (0 bytes) is taken as
  // a successful exec, a whole int as the errno of the step that failed. The parent's own write
  // end had to be closed above, or end of file would never come.
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof error)) return error;
  return 0;
}

Result<pid_t> start_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return start_failure("", ENOENT);
  std::string path;
  if (int error = resolve_program(argv[0], path); error != 0) return start_failure(argv[0], error);
  std::vector<char*> arguments = c_strings(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  // posix_spawn returns the error itself rather than setting errno.
  int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return start_failure(argv[0], error);
  return pid;
}

Result<int> wait_process(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    return fail(tr("Не удалось дождаться процесса {pid}: {error}",
                         {{"pid", std::to_string(pid)}, {"error", std::strerror(errno)}}),
                FailureKind::Other, ERROR_GEN_FAILURE);
  }
  // A child killed by signal 9 gives 137, the same value as a program that exits with 137 itself.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

namespace {

class SystemLauncher final : public ProcessLauncher {
 public:
  // Passes no options, so programs started here get the caller's working folder.
  Status start_detached(const std::vector<std::string>& argv) override {
    return platform::start_detached(argv);
  }
};

}  // namespace

// Never destroyed, like the system clock: workers may still start programs during exit.
ProcessLauncher& system_launcher() {
  static auto* launcher = new SystemLauncher;
  return *launcher;
}

}  // namespace vt::platform
