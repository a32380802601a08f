#include "platform/shell_exec.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "base/testing/temp_folder.h"
#include "platform/argument_recorder_testing.h"

namespace vt::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::read_recorded;
using testing_support::wait_for_file;
using testing_support::write_recorder;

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
  vt::testing::TempFolder folder{"vt-exec"};
  std::string recorder = write_recorder(folder.path().string());
  std::vector<std::string> argv = {recorder};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());

  auto pid = start_process(argv, {.working_folder = folder.path().string()});
  ASSERT_TRUE(pid) << pid.error().message;
  auto code = wait_process(*pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  std::string working;
  EXPECT_EQ(read_recorded(folder.path().string(), &working), kAwkwardArguments);
  EXPECT_EQ(fs::canonical(working), fs::canonical(folder.path().string()));
  EXPECT_FALSE(fs::exists("/tmp/vt-exec-injected"));
}

TEST(ShellExec, DetachedProgramGetsItsArgumentsAndLeavesNoZombie) {
  vt::testing::TempFolder folder{"vt-exec"};
  std::string recorder = write_recorder(folder.path().string());
  std::vector<std::string> argv = {recorder};
  argv.insert(argv.end(), kAwkwardArguments.begin(), kAwkwardArguments.end());

  ASSERT_TRUE(start_detached(argv, {.working_folder = folder.path().string()}));
  ASSERT_TRUE(wait_for_file(folder.path().string() + "/args"));
  EXPECT_EQ(read_recorded(folder.path().string()), kAwkwardArguments);
  // Neither the middle process nor the program is left for us to reap.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ShellExec, ProgramsThatCannotStartFailWithWindowsCodes) {
  vt::testing::TempFolder folder{"vt-exec"};
  const std::string not_executable = folder.path().string() + "/plain.txt";
  std::ofstream(not_executable) << "text";
  ::chmod(not_executable.c_str(), 0644);
  std::string recorder = write_recorder(folder.path().string());
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ProcessOptions options;
    long code;
  };
  const Case cases[] = {
      {"missing path", {folder.path().string() + "/absent"}, {}, 2},
      {"missing on PATH", {"vt-no-such-program-anywhere"}, {}, 2},
      {"not executable", {not_executable}, {}, 5},
      {"empty vector", {}, {}, 2},
      {"missing working folder", {recorder}, {.working_folder = folder.path().string() + "/absent"}, 2},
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
    auto pid = start_process({"sh", "-c", "exit " + std::to_string(expected)});
    ASSERT_TRUE(pid);
    EXPECT_EQ(*wait_process(*pid), expected);
  }
  auto killed = start_process({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(*wait_process(*killed), 128 + SIGTERM);
}

}  // namespace
}  // namespace vt::platform
