// The setup without a display: which package runs, with which arguments, what the setup then
// ends with, and that no work folder is left.
#include "setup/terminal_run/terminal_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/testing/temp_folder.h"
#include "packaging/product/install_layout.h"
#include "platform/shell_exec_fake.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;

// A missing file reads as empty text, so a package that never ran fails the comparison with its
// expected line.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Packages that write which one ran and with what, and end with $VT_TERMINAL_EXIT.
const std::string kUserPackage = "#!/bin/sh\necho \"user $*\" >> \"$VT_TERMINAL_LOG\"\nexit ${VT_TERMINAL_EXIT:-0}\n";
// `$*` joins the arguments with spaces, so a run without any logs "machine " with the space left
// at the end. Appending makes a second run show up as a second line.
const std::string kMachinePackage = "#!/bin/sh\necho \"machine $*\" >> \"$VT_TERMINAL_LOG\"\nexit ${VT_TERMINAL_EXIT:-0}\n";

// Keeps what a run touches inside one sandbox: both registry hives, the temporary folder and the
// log. The scripts learn the log's path and their exit code from environment variables, which they
// inherit from the test process.
struct TerminalFixture {
  // Declared first because the paths and the registry below are built from it; it is also
  // destroyed after them.
  testing::TempFolder sandbox{"vt-setup-terminal"};
  fs::path temp = sandbox.path() / "tmp";
  fs::path log = sandbox.path() / "log";
  std::unique_ptr<platform::Registry> registry = platform::open_hive_registry(
      {(sandbox.path() / "registry" / "user").string(), (sandbox.path() / "registry" / "machine").string()});
  std::unique_ptr<platform::ChildStarter> starter = platform::make_child_starter({"", false});
  std::ostringstream errors;

  TerminalFixture() {
    fs::create_directories(temp);
    ::setenv("VT_TERMINAL_LOG", log.c_str(), 1);
    ::unsetenv("VT_TERMINAL_EXIT");
  }
  // The environment belongs to the whole process, so an exit code left set would reach later
  // tests.
  ~TerminalFixture() { ::unsetenv("VT_TERMINAL_EXIT"); }

  // Makes an installation as the setup sees it: a folder, and an uninstall key in the scope's hive
  // that names it. A failed ASSERT leaves only this helper, and the calling test goes on.
  void install_entry(packaging::Scope scope) {
    const fs::path folder = sandbox.path() / (scope == packaging::Scope::Machine ? "opt" : "home") / "Varnotek CDN";
    fs::create_directories(folder);
    ASSERT_TRUE(registry->create_key(packaging::hive_of(scope), packaging::kUninstallKey));
    ASSERT_TRUE(registry->set_value(packaging::hive_of(scope), packaging::kUninstallKey, "InstallLocation",
                                    platform::reg_sz(folder.string())));
  }

  int run(std::vector<std::string> command_line, platform::ChildStarter* with = nullptr) {
    TerminalRunServices services;
    services.registry = registry.get();
    // A test can pass a fake starter to make a step fail; without one a real child process runs.
    services.starter = with ? with : starter.get();
    services.packages = {kUserPackage, kMachinePackage};
    services.temp = temp;
    // Fixes the work folder's name as "vtcdn-setup-4711", which work_folder_left() looks for, so
    // the two must change together.
    services.pid = 4711;
    services.command_line = std::move(command_line);
    services.errors = &errors;
    return run_package_on_terminal(services);
  }

  bool work_folder_left() const { return fs::exists(temp / "vtcdn-setup-4711"); }
};

TEST(TerminalRun, RunsTheExistingScopesPackageAndEndsWithItsCode) {
  struct Case {
    std::optional<packaging::Scope> existing;
    std::vector<std::string> command_line;
    const char* exit;
    const char* ran;
    int code;
  };
  // The update switch counts after other arguments and in either letter case, but "/UPDATEX" is
  // not taken for it. The exit codes 3, 5 and 1 show that the package's own code comes through
  // unchanged.
  const Case cases[] = {
      {{}, {"vtcdn-setup"}, "0", "user \n", 0},
      {{}, {"vtcdn-setup", "x", "/update"}, "0", "user /P /UPDATE\n", 0},
      {packaging::Scope::User, {"vtcdn-setup"}, "3", "user \n", 3},
      {packaging::Scope::Machine, {"vtcdn-setup"}, "5", "machine \n", 5},
      {packaging::Scope::Machine, {"vtcdn-setup", "/UPDATE"}, "0", "machine /P /UPDATE\n", 0},
      {{}, {"vtcdn-setup", "/UPDATEX"}, "1", "user \n", 1},
  };
  for (const auto& c : cases) {
    // A new fixture gives each case an empty log and a registry without an entry. Its constructor
    // clears the exit code, so the case's own code must be set after it.
    TerminalFixture f;
    if (c.existing) f.install_entry(*c.existing);
    ::setenv("VT_TERMINAL_EXIT", c.exit, 1);
    EXPECT_EQ(f.run(c.command_line), c.code) << c.ran;
    EXPECT_EQ(read(f.log), c.ran);
    EXPECT_FALSE(f.work_folder_left()) << c.ran;
    EXPECT_EQ(f.errors.str(), "") << "the package speaks for itself";
  }
}

// Each block lets the run get one step further before it fails: writing, then starting, then
// waiting.
TEST(TerminalRun, APackageThatCannotBeWrittenStartedOrWaitedForEndsWithOneAndSaysSo) {
  {
    TerminalFixture f;
    // The folder is still empty, so a plain remove is enough. With a file in its place no work
    // folder can be made below it.
    fs::remove(f.temp);
    std::ofstream(f.temp) << "a file where the temporary folder should be";
    EXPECT_EQ(f.run({"vtcdn-setup"}), kTerminalRunFailed);
    // No log means that no package was started.
    EXPECT_FALSE(fs::exists(f.log));
    // Only the fixed part of the message is compared, since the failure's own text follows it.
    EXPECT_NE(f.errors.str().find("Не удалось записать пакет установки: "), std::string::npos) << f.errors.str();
  }
  {
    TerminalFixture f;
    platform::FakeChildStarter refusing;
    refusing.fail_start = 2;
    EXPECT_EQ(f.run({"vtcdn-setup"}, &refusing), kTerminalRunFailed);
    EXPECT_NE(f.errors.str().find("Не удалось запустить пакет установки: "), std::string::npos) << f.errors.str();
    // The package was already written when the start failed, so there was a work folder to remove.
    EXPECT_FALSE(f.work_folder_left());
  }
  {
    TerminalFixture f;
    platform::FakeChildStarter lost;
    // Only the wait fails here, so the run gets past the start and has to clean up from inside its
    // loop.
    lost.fail_wait = ECHILD;
    EXPECT_EQ(f.run({"vtcdn-setup"}, &lost), kTerminalRunFailed);
    EXPECT_NE(f.errors.str().find("Не удалось дождаться пакета установки: "), std::string::npos) << f.errors.str();
    EXPECT_FALSE(f.work_folder_left());
  }
}

}  // namespace
}  // namespace vt::setup
