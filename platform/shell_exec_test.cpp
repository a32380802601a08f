/*
 * Runs real programs through the start and wait functions and checks what reaches them and what
 * comes back. A shell script in a temporary folder records its arguments and working folder, and
 * the tests compare that record with the vector they passed. One table of impossible starts drives
 * both the detached and the waitable path, so their Windows codes are held to the same values.
 */
#include "platform/shell_exec.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace vt::platform {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  TempFolder() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "vt-exec-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

// A program that writes each argument it got, NUL-terminated, and then its working folder.
std::string write_recorder(const std::string& folder) {
  const std::string script = folder + "/recorder";
  // The temporary stream closes the script at the end of this statement; still open for writing,
  // it could not be executed (ETXTBSY). The script fills args.tmp and then renames it, so once
  // args exists it is complete.
  std::ofstream(script) << "#!/bin/sh\n"
                           "out='" << folder << "/args'\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                           "pwd >> \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out\"\n";
  ::chmod(script.c_str(), 0755);
  return script;
}

std::vector<std::string> read_recorded(const std::string& folder, std::string* working = nullptr) {
  std::ifstream in(folder + "/args", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // A file of "a", NUL, "b", NUL, "/tmp/x", newline gives the arguments a and b; what follows the
  // last NUL, less its newline, is the working folder.
  for (size_t nul; (nul = all.find('\0', start)) != std::string::npos; start = nul + 1) {
    args.push_back(all.substr(start, nul - start));
  }
  if (working) *working = all.substr(start, all.size() - start - 1);
  return args;
}

// The detached program runs on its own; give it a bounded time to leave its record.
bool wait_for_file(const std::string& path) {
  // 500 tries of 10 ms make about five seconds of sleep before giving up.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Text that a shell would split, expand or run. The touch entry would leave a file behind if it
// were ever interpreted, and the empty string shows that no argument is dropped.
const std::vector<std::string> kAwkwardArguments = {
    "/home/user/My Files/report (final).pdf",
    "\"quoted\" and 'single'",
    "a;touch /tmp/vt-exec-injected;b",
    "$(id) `id` $HOME",
    "*",
    "",
    "-n",
    "line\nbreak",
    "Привет, мир",
};

TEST(ShellExec, ArgumentsArriveExactlyAsGiven) {
  TempFolder folder;
  std::string recorder = write_recorder(folder.path);
  std::vector<std::string> argv = {recorder};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());

  auto pid = start_process(argv, {.working_folder = folder.path});
  ASSERT_TRUE(pid) << pid.error().message;
  auto code = wait_process(*pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  std::string working;
  EXPECT_EQ(read_recorded(folder.path, &working), kAwkwardArguments);
  // Both sides are made canonical because the temporary folder may be reached through a symlink.
  EXPECT_EQ(fs::canonical(working), fs::canonical(folder.path));
  EXPECT_FALSE(fs::exists("/tmp/vt-exec-injected"));
}

TEST(ShellExec, DetachedProgramGetsItsArgumentsAndLeavesNoZombie) {
  TempFolder folder;
  std::string recorder = write_recorder(folder.path);
  std::vector<std::string> argv = {recorder};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());

  ASSERT_TRUE(start_detached(argv, {.working_folder = folder.path}));
  ASSERT_TRUE(wait_for_file(folder.path + "/args"));
  EXPECT_EQ(read_recorded(folder.path), kAwkwardArguments);
  // Neither the middle process nor the program is left for us to reap.
  errno = 0;
  // With WNOHANG a child still running would give 0 and a dead one its pid; -1 with ECHILD means
  // there is no child at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ShellExec, ProgramsThatCannotStartFailWithWindowsCodes) {
  TempFolder folder;
  const std::string not_executable = folder.path + "/plain.txt";
  std::ofstream(not_executable) << "text";
  ::chmod(not_executable.c_str(), 0644);
  std::string recorder = write_recorder(folder.path);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ProcessOptions options;
    long code;
  };
  const Case cases[] = {
      {"missing path", {folder.path + "/absent"}, {}, 2},
      {"missing on PATH", {"vt-no-such-program-anywhere"}, {}, 2},
      {"not executable", {not_executable}, {}, 5},
      {"empty vector", {}, {}, 2},
      {"missing working folder", {recorder}, {.working_folder = folder.path + "/absent"}, 2},
  };
  for (const auto& c : cases) {
    Status detached = start_detached(c.argv, c.options);
    ASSERT_FALSE(detached) << c.what;
    EXPECT_EQ(detached.error().code, c.code) << c.what;
    EXPECT_FALSE(detached.error().message.empty()) << c.what;
    auto waited = start_process(c.argv, c.options);
    if (waited) {
      // posix_spawn may report a failed chdir only through the child's exit status.
      EXPECT_EQ(std::string(c.what), "missing working folder");
      EXPECT_NE(*wait_process(*waited), 0);
    } else {
      EXPECT_EQ(waited.error().code, c.code) << c.what;
    }
  }
}

TEST(ShellExec, WaitGivesTheExitCode) {
  for (int expected : {0, 3, 42}) {
    // "sh" holds no slash, so this also goes through the PATH lookup.
    auto pid = start_process({"sh", "-c", "exit " + std::to_string(expected)});
    ASSERT_TRUE(pid);
    EXPECT_EQ(*wait_process(*pid), expected);
  }
  // $$ is the shell's own pid, so the shell kills itself: SIGTERM is 15 and the result 143.
  auto killed = start_process({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(*wait_process(*killed), 128 + SIGTERM);
}

}  // namespace
}  // namespace vt::platform
