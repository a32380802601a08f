/*
 * Runs uninstall_task against a sandbox installation in a temporary folder, with fakes for the
 * registry, the child starter, the clock and the sleeper. The fake child changes nothing itself; a
 * hook on the sleeper removes the program file and the registry entry after a chosen number of
 * polls. Service callbacks write into one shared log, so tests can compare the order of steps
 * across services, and progress goes into a second list. Each test changes the fixture's request
 * or services first, then runs the task and checks its result, the logs and what is left on disk.
 */
#include "desktop/shell/uninstall/uninstall_task.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cmath>
#include <fstream>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "platform/registry_fake.h"
#include "platform/shell_exec_fake.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;
using platform::Hive;

// Creates the parent folders first, because an ofstream does not and would fail silently.
void write(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

core::Account account(std::string id, fs::path folder) {
  core::Account a;
  a.id = std::move(id);
  a.sync_folder = folder.string();
  return a;
}

// A sandbox installation: the program and the package's uninstaller in a folder, the uninstall
// entry in the user's hive, two accounts, their folders and the data folders.
class UninstallTask : public ::testing::Test {
 protected:
  void SetUp() override {
    install = temp.path() / "Varnotek CDN";
    write(install / "vtcdn-desktop");
    write(install / "uninstall.exe");
    ASSERT_TRUE(registry.create_key(Hive::HKEY_CURRENT_USER, kUninstallEntryKey));
    write(temp.path() / "config" / kDataFolderName / "settings.json");
    write(temp.path() / "data" / kDataFolderName / "log.txt");
    write(temp.path() / "Sync" / "a.txt");
    request.install_dir = install;
    // Both accounts point to the same folder on purpose, so a run that deletes folders meets it a
    // second time after it is gone.
    request.accounts = {account("default", temp.path() / "Sync"), account("a2", temp.path() / "Sync")};

    services.progress = [this](const std::string& stage, double percent) { events.push_back({stage, percent}); };
    services.starter = &starter;
    services.registry = &registry;
    services.end_running_client = [this](std::chrono::milliseconds left) -> Result<bool> {
      calls.push_back("end client");
      // Kept so that a test can check how much of the common time limit was left for the client.
      client_wait = left;
      if (client_refuses) return fail("still running");
      return true;
    };
    services.remove_shell_verbs = [this] { calls.push_back("verbs"); };
    services.unregister_sync_root = [this](const std::string& id) { calls.push_back("unregister " + id); };
    services.remove_autostart = [this] { calls.push_back("autostart"); };
    services.forget_api_key = [this](const std::string& id) { calls.push_back("forget " + id); };
    services.appdata = temp.path() / "config";
    services.localappdata = temp.path() / "data";
    services.clock = &clock;
    // Sleeping on the fake moves the fake clock forward, so the 180 second limit is reached
    // without real waiting.
    services.sleeper = &sleeper;
    starter.scripted_exit = 0;  // the stand-in runs nothing; the hooks play its effects
  }

  // The package's uninstaller takes its effect at the n-th poll's sleep.
  void uninstaller_finishes_after(int sleeps) {
    // The current sleep is already in the list when the hook runs. With 3, the first two calls
    // return early, the third removes file and entry, and the check after it ends the loop.
    sleeper.on_sleep = [this, sleeps](std::chrono::milliseconds) {
      if (static_cast<int>(sleeper.sleeps().size()) < sleeps) return;
      fs::remove(install / "vtcdn-desktop");
      (void)registry.delete_tree(Hive::HKEY_CURRENT_USER, kUninstallEntryKey);
    };
  }

  // Folds neighbouring repeats into one, since the number of "remove" events depends on the number
  // of polls: remove, remove, done becomes remove, done.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (out.empty() || out.back() != e.first) out.push_back(e.first);
    }
    return out;
  }

  TempFolder temp;
  fs::path install;
  platform::FakeRegistry registry;
  platform::FakeChildStarter starter;
  FakeClock clock;
  // Declared after the clock because its initialiser refers to it; members are built in
  // declaration order.
  FakeSleeper sleeper{clock};
  UninstallServices services;
  UninstallRequest request;
  std::vector<std::pair<std::string, double>> events;
  // One list for all the callbacks, so that their order relative to each other can be checked.
  std::vector<std::string> calls;
  bool client_refuses = false;
  std::chrono::milliseconds client_wait{};
};

// Covers the full order with both switches on. The installation vanishes at the third sleep, so
// exactly three poll intervals are expected.
TEST_F(UninstallTask, WholeRunWithFoldersAndData) {
  uninstaller_finishes_after(3);
  request.delete_folders = true;
  request.delete_data = true;
  auto left = uninstall_task(services, request);
  ASSERT_TRUE(left) << left.error().message;
  EXPECT_TRUE(left->empty());  // one folder for two accounts: removed once, nothing reported

  ASSERT_EQ(starter.calls().size(), 1u);
  EXPECT_EQ(starter.calls()[0].argv, (std::vector<std::string>{(install / "uninstall.exe").string(), "/S"}));
  EXPECT_EQ(starter.calls()[0].verb, platform::Verb::Open);
  EXPECT_EQ(stages(), (std::vector<std::string>{"remove", "folders", "data", "done"}));
  EXPECT_EQ(events.front().second, 12);
  EXPECT_EQ(events.back().second, 100);
  // While waiting, the value must stay under 70. The 100.1 for the other stages lets the closing
  // 100 pass a strict comparison.
  for (const auto& [stage, percent] : events) EXPECT_LT(percent, stage == "remove" ? 70.0 : 100.1) << stage;
  EXPECT_EQ(sleeper.sleeps(), std::vector<std::chrono::milliseconds>(3, kUninstallPoll));

  // The client ends before anything of its own goes; the keys go per account, then "default".
  EXPECT_EQ(calls, (std::vector<std::string>{"end client", "verbs", "unregister default", "unregister default",
                                             "unregister a2", "autostart", "forget default", "forget a2",
                                             "forget default"}));
  EXPECT_FALSE(fs::exists(temp.path() / "Sync"));
  EXPECT_FALSE(fs::exists(temp.path() / "config" / kDataFolderName));
  EXPECT_FALSE(fs::exists(temp.path() / "data" / kDataFolderName));
  // The base folder must survive, as only the program's subfolder in it belongs to the removal.
  EXPECT_TRUE(fs::exists(temp.path() / "config"));
}

TEST_F(UninstallTask, WithoutSwitchesFoldersKeysAndDataStay) {
  uninstaller_finishes_after(1);
  auto left = uninstall_task(services, request);
  ASSERT_TRUE(left);
  EXPECT_EQ(stages(), (std::vector<std::string>{"remove", "done"}));
  EXPECT_TRUE(fs::exists(temp.path() / "Sync" / "a.txt"));
  EXPECT_TRUE(fs::exists(temp.path() / "config" / kDataFolderName / "settings.json"));
  // With delete_data off, no key may be forgotten, not even the one for "default".
  for (const auto& call : calls) EXPECT_EQ(call.rfind("forget", 0), std::string::npos) << call;
}

// With the entry gone and vtcdn-desktop still there, the installation counts as present, so the
// loop runs until the limit. The empty call log shows that the client was not asked to end either.
TEST_F(UninstallTask, InstallationNeverGoesIsATimeoutThatTouchesNothing) {
  // The entry goes, the program file stays.
  sleeper.on_sleep = [this](std::chrono::milliseconds) {
    (void)registry.delete_tree(Hive::HKEY_CURRENT_USER, kUninstallEntryKey);
  };
  request.delete_folders = true;
  auto left = uninstall_task(services, request);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message, "timeout");
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(fs::exists(temp.path() / "Sync" / "a.txt"));
  // The last event comes from a poll at or just before 180 seconds, where the curve is almost
  // flat, so a small tolerance is enough.
  EXPECT_NEAR(events.back().second, removal_percent(180.0), 0.2);
  EXPECT_LT(events.back().second, 70.0);
}

// Here the installation goes but the client stays. Its refusal must stop the run before the verbs,
// the sync roots and the folders.
TEST_F(UninstallTask, AClientThatDoesNotEndIsATimeoutAndItsFolderStays) {
  uninstaller_finishes_after(2);
  client_refuses = true;
  request.delete_folders = true;
  auto left = uninstall_task(services, request);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().message, "timeout");
  EXPECT_EQ(calls, std::vector<std::string>{"end client"});
  // Two polls of 300 ms have used 600 ms, which leaves 179400 ms for the client.
  EXPECT_EQ(client_wait, kUninstallWaitLimit - 2 * kUninstallPoll);  // within the same 180 s
  EXPECT_TRUE(fs::exists(temp.path() / "Sync" / "a.txt"));
}

// Covers a start that fails at once, an elevation cancelled at the start, and one whose refusal
// shows only through the child's wait. All three must leave the callbacks uncalled.
TEST_F(UninstallTask, StartFailures) {
  struct Case {
    bool machine;
    std::optional<long> fail_start;
    bool decline;
    std::string code_prefix;
  };
  const Case cases[] = {
      {false, 2, false, "start:"},
      {true, platform::ERROR_CANCELLED, false, "uac"},
      {true, std::nullopt, true, "uac"},  // pkexec's question dismissed: known when it ends
  };
  for (const auto& c : cases) {
    // The fixture is shared by all cases in the loop, so the log and the starter's settings are
    // set anew for each one.
    calls.clear();
    starter.fail_start = c.fail_start;
    starter.decline_elevation = c.decline;
    starter.scripted_exit.reset();
    request.machine = c.machine;
    auto left = uninstall_task(services, request);
    ASSERT_FALSE(left);
    EXPECT_EQ(left.error().message.rfind(c.code_prefix, 0), 0u) << left.error().message;
    if (c.code_prefix == "start:") {
      // "start:" has 6 characters, so a longer message proves that the error text was appended.
      EXPECT_GT(left.error().message.size(), 6u);  // the system's text follows
    }
    EXPECT_TRUE(calls.empty());
  }
  // The last case is a per-machine request, which must ask for elevation.
  EXPECT_EQ(starter.calls().back().verb, platform::Verb::RunAs);
}

// Without uninstall.exe the removal step returns before its first progress event, although
// vtcdn-desktop and the registry entry are still there. The later steps run all the same.
TEST_F(UninstallTask, NoPackageUninstallerMeansNoWait) {
  fs::remove(install / "uninstall.exe");
  auto left = uninstall_task(services, request);
  ASSERT_TRUE(left);
  EXPECT_TRUE(starter.calls().empty());
  EXPECT_EQ(stages(), std::vector<std::string>{"done"});
  EXPECT_EQ(calls.front(), "end client");
}

// Both signs of the installation are removed beforehand, but uninstall.exe remains and is started.
// The first check then succeeds before any percentage is computed or any sleep happens.
TEST_F(UninstallTask, GoneAtTheFirstPollSendsOnlyTheFirstTwelve) {
  fs::remove(install / "vtcdn-desktop");
  ASSERT_TRUE(registry.delete_tree(Hive::HKEY_CURRENT_USER, kUninstallEntryKey));
  ASSERT_TRUE(uninstall_task(services, request));
  EXPECT_EQ(events.size(), 2u);  // "remove" 12, "done" 100
  EXPECT_TRUE(sleeper.sleeps().empty());
}

TEST_F(UninstallTask, FolderThatCannotGoIsReportedAsStored) {
  uninstaller_finishes_after(1);
  request.delete_folders = true;
  const fs::path other = temp.path() / "Other";
  fs::create_directories(other / "disk");
  // The trailing slash leaves the path without a file name, so the task has to step to the parent
  // path to get the folder itself.
  const std::string stored = (temp.path() / "Sync").string() + "/";
  request.accounts = {account("default", "/"), account("a2", stored), account("a3", other)};
  // Mounting needs privileges that many test environments lack, so the test is skipped there
  // rather than failed.
  if (::mount("tmpfs", (other / "disk").c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount here";
  // Detaches the disk even when an assertion returns early. As a local object it goes before the
  // fixture's temporary folder is cleaned up.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{other / "disk"};
  write(other / "disk" / "kept.txt");

  // The root of the file system is neither removed nor reported; a folder with a disk mounted
  // inside keeps the disk's files and is reported as stored.
  auto left = uninstall_task(services, request);
  ASSERT_TRUE(left);
  // Only the third account is listed: the root is skipped, and the folder with the slash is really
  // deleted.
  EXPECT_EQ(*left, std::vector<std::string>{other.string()});
  EXPECT_FALSE(fs::exists(temp.path() / "Sync"));
  EXPECT_TRUE(fs::exists(other / "disk" / "kept.txt"));
}

// At 6 seconds the sum is 12 + 58 × (1 − 0.3679), about 48.66. For a huge time the exponential
// drops to zero and the value is still below 76, where the next stage starts.
TEST(RemovalPercent, RisesTowardsSeventy) {
  EXPECT_DOUBLE_EQ(removal_percent(0), 12);
  EXPECT_NEAR(removal_percent(6), 48.66, 0.01);
  EXPECT_NEAR(removal_percent(180), 70, 0.001);
  EXPECT_LT(removal_percent(1e6), 76);
}

}  // namespace
}  // namespace vt::shell
