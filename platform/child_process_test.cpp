/*
 * Runs real child processes through make_child_starter and checks the codes and failures that come
 * back. The elevation policy is built by hand in each test, so the pkexec route can be tried with
 * small shell scripts in pkexec's place, and the root route without being root. Most checks go
 * through one helper that starts a command and waits until it ends; the time-out checks call start
 * and wait_for directly.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_folder.h"
#include "platform/shell_exec.h"

namespace vt::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A refusal can come from start or from a later wait, and both come back as the same kind of
// error. An empty wait result just means another round of up to a second.
Result<int> run_to_end(ChildStarter& starter, const std::vector<std::string>& argv, Verb verb) {
  auto child = starter.start(argv, verb);
  if (!child) return child.error();
  for (;;) {
    auto ended = (*child)->wait_for(1000ms);
    if (!ended) return ended.error();
    if (*ended) return **ended;
  }
}

// The stream is a temporary that closes at the end of its statement, so the script is no longer
// open for writing when it is run. owner_all adds the execute permission that start checks for
// pkexec.
fs::path script(const fs::path& folder, const std::string& name, const std::string& body) {
  fs::path file = folder / name;
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

TEST(ChildStarter, GivesExitCodesAndSignalsAsCodesAndWaitsWithATimeOut) {
  auto starter = make_child_starter(ElevationPolicy{"", false});
  EXPECT_EQ(*run_to_end(*starter, {"/bin/sh", "-c", "exit 3"}, Verb::Open), 3);
  EXPECT_EQ(*run_to_end(*starter, {"/bin/sh", "-c", "kill -TERM $$"}, Verb::Open), 128 + SIGTERM);

  auto sleeping = starter->start({"sleep", "5"}, Verb::Open);
  ASSERT_TRUE(sleeping);
  // 20 ms is far less than the five seconds of sleep, so the wait must run out and give success
  // with an empty optional.
  auto still = (*sleeping)->wait_for(20ms);
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);
  ::kill((*sleeping)->pid(), SIGKILL);
  auto ended = (*sleeping)->wait_for(5000ms);
  ASSERT_TRUE(ended && *ended);
  EXPECT_EQ(**ended, 128 + SIGKILL);

  auto missing = starter->start({"/nonexistent/vt-installer"}, Verb::Open);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(missing.error().code, 2);
}

// pkexec's own codes for a dismissed question (126) and for nobody to ask (127) mean the
// elevation was declined; every other code is the program's.
TEST(ChildStarter, RunAsGoesThroughPkexecUnlessRootAndReadsItsRefusals) {
  vt::testing::TempFolder temp{"vt-runas"};
  struct Case {
    const char* what;
    std::string pkexec_body;
    std::optional<int> code;  // nothing: declined
  };
  // In the granted case, exec replaces the script with the command it was given, so the command's
  // own 4 comes back. The other two scripts exit without running it.
  const Case cases[] = {
      {"granted", "exec \"$@\"", 4},
      {"dismissed", "exit 126", std::nullopt},
      {"not authorised or no agent", "exit 127", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::path pkexec = script(temp.path(), "pkexec", c.pkexec_body);
    auto starter = make_child_starter(ElevationPolicy{pkexec.string(), false});
    auto code = run_to_end(*starter, {"/bin/sh", "-c", "exit 4"}, Verb::RunAs);
    if (c.code) {
      ASSERT_TRUE(code) << c.what;
      EXPECT_EQ(*code, *c.code) << c.what;
    } else {
      ASSERT_FALSE(code) << c.what;
      EXPECT_EQ(code.error().code, ERROR_CANCELLED) << c.what;
    }
  }

  auto without_pkexec = make_child_starter(ElevationPolicy{(temp.path() / "none").string(), false});
  auto refused = without_pkexec->start({"/bin/true"}, Verb::RunAs);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ERROR_CANCELLED);

  // Root needs no question, and a 126 of the program itself stays its code.
  auto as_root = make_child_starter(ElevationPolicy{(temp.path() / "none").string(), true});
  // The pkexec path does not exist, so getting 126 back also shows that pkexec was not consulted.
  EXPECT_EQ(*run_to_end(*as_root, {"/bin/sh", "-c", "exit 126"}, Verb::RunAs), 126);
}

}  // namespace
}  // namespace vt::platform
