/*
 * Runs a benchmark in two processes from one executable. The first finds no display in the
 * session's variable, so it starts an X server, launches itself again through the session tool
 * with that variable set, and waits. The second finds the variable and calls the measurement. The
 * exit status travels back through the session tool, and the server is stopped only after that
 * child has ended.
 */
#include "bench/x_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

extern char** environ;

namespace vt::bench {
namespace {

void end_server(pid_t pid) {
  // To kill, 0 or -1 would mean a whole group of processes, so a server that never started is
  // skipped here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// Starts Xvfb on a free display; the display's name (":N") once the server takes clients.
std::optional<std::string> start_x_server(const char* screen, pid_t& server) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // Both pipe ends are close-on-exec, so the server keeps only this duplicate, as the descriptor 3
  // named in its arguments.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> argv{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"};
  std::vector<char*> args;
  // The pointers lead into the strings of `argv`, which must neither grow nor go away before the
  // spawn.
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  if (::posix_spawnp(&server, args[0], &actions, nullptr, args.data(), environ) != 0) server = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // With our write end closed, a server that exits without reporting ends the read instead of
  // blocking it. The bytes "99\n" give ":99".
  std::string number;
  char c;
  while (server > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

int outer(const Options& options, const XSession& session, const std::string& self) {
  std::vector<const char*> needed{"Xvfb", "dbus-run-session", "gnome-keyring-daemon"};
  needed.insert(needed.end(), session.also_needed.begin(), session.also_needed.end());
  for (const char* program : needed) {
    if (!on_path(program)) {
      std::fprintf(stderr, "%s is missing here: %s is not measured\n", program, session.what);
      return 77;
    }
  }
  pid_t server = -1;
  const auto display = start_x_server(session.screen, server);
  if (!display) {
    std::fprintf(stderr, "Xvfb did not start: %s is not measured\n", session.what);
    end_server(server);
    return 77;
  }
  std::vector<std::string> argv{VT_SESSION_TOOL, "--unlocked-keyring", "--", "env",
                                std::string(session.inner_display_variable) + "=" + *display, self};
  if (options.quick) argv.push_back("--quick");
  // The inner process's output is printed by the session tool when the measurement ends.
  std::fflush(stdout);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) ::waitpid(pid, &status, 0);
  end_server(server);
  // After a failed spawn `status` is still 0, which would read as success, so the pid is checked
  // first.
  if (pid <= 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // For "/usr/bin:/bin" (13 characters) `end` is 8, then 13, and `start` goes 0, 9, 14, which ends
  // the loop.
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    if (::access((folders.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int run_in_x_session(int argc, char** argv, const XSession& session, const InnerRun& inner) {
  const auto parsed = parse_options(argc, argv);
  if (!parsed.ok) return 2;
  // A variable that is set but empty counts as unset and leads to the outer run.
  if (const char* display = std::getenv(session.inner_display_variable); display && *display) {
    ::setenv("DISPLAY", display, 1);
    return inner(parsed.options, display);
  }
  std::error_code error;
  // The link gives the running executable's full path, whatever argv[0] holds; argv[0] serves only
  // when the link cannot be read.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return outer(parsed.options, session, error ? std::string(argv[0]) : self.string());
}

}  // namespace vt::bench
