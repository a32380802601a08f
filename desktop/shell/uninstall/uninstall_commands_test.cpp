/*
 * Drives the uninstaller's commands through their router, the way the page does, with a temporary
 * folder as the installation and sync folder. The fixture supplies callbacks that return fixed
 * answers or record what they were asked to do, and a helper turns each asynchronous reply into a
 * return value. Progress events and the sign-out go into one shared list, so their order relative
 * to each other can be checked. Tests set the install folder before they send a command.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/shell/uninstall/uninstall_window.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;
using vt::testing::TempFolder;

// The page's four commands over fakes: the answers a page gets and the events it sees.
class UninstallPage : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "install");
    fs::create_directories(temp.path() / "Sync");
    std::ofstream(temp.path() / "Sync" / "mine.txt");
    // Reads the member at call time, so a test may set `install_dir` after SetUp has run.
    services.install_dir = [this] { return install_dir; };
    services.accounts = [this] {
      core::Account account;
      account.id = "default";
      account.name = "Work";
      account.sync_folder = (temp.path() / "Sync").string();
      return std::vector<core::Account>{account};
    };
    services.language = [] { return std::string("de"); };
    services.machine = [](const fs::path&) { return false; };
    services.sign_out = [this](const std::vector<core::Account>& accounts) {
      // The same mutex guards `events` here and in `emit`, since a run may report from another
      // thread.
      std::lock_guard lock(mutex);
      events.push_back("sign out " + std::to_string(accounts.size()));
    };
    services.task.clock = &clock;
    services.task.sleeper = &sleeper;
    services.task.end_running_client = [](std::chrono::milliseconds) -> Result<bool> { return false; };
    services.emit = [this](const std::string& event, nlohmann::json payload) {
      std::lock_guard lock(mutex);
      events.push_back(event + " " + payload["stage"].get<std::string>());
    };
    services.close = [this] { ++closes; };
  }

  // Sends one command and blocks until its reply arrives, on whichever thread that is. There is no
  // timeout: a command that never answers hangs the test.
  webshell::Reply call(webshell::CommandRouter& router, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    std::mutex done_mutex;
    std::condition_variable done;
    std::optional<webshell::Reply> reply;
    router({command, args}, webshell::Responder(command, [&](webshell::Reply r) {
             // Notifying under the lock matters: the waiter cannot return and destroy `done`,
             // which lives on its stack, before notify_all has finished.
             std::lock_guard lock(done_mutex);
             reply = std::move(r);
             done.notify_all();
           }));
    std::unique_lock lock(done_mutex);
    done.wait(lock, [&] { return reply.has_value(); });
    return *reply;
  }

  TempFolder temp;
  // Must stay above `sleeper`, which is built from it.
  FakeClock clock;
  FakeSleeper sleeper{clock};
  std::optional<std::string> install_dir;
  UninstallerServices services;
  std::mutex mutex;
  std::vector<std::string> events;
  int closes = 0;
};

TEST_F(UninstallPage, InfoLanguageAndClose) {
  install_dir = (temp.path() / "install").string();
  UninstallCommands commands(services);
  auto router = commands.router();
  auto info = call(router, "un_info");
  ASSERT_TRUE(info.ok) << info.error;
  // The one file is mine.txt, for which no record is supplied.
  EXPECT_EQ(info.value["folders"][0]["local_only"], 1);
  EXPECT_EQ(info.value["install_dir"], install_dir);
  EXPECT_EQ(call(router, "un_lang").value, "de");
  EXPECT_TRUE(call(router, "un_close").value.is_null());
  EXPECT_EQ(closes, 1);
}

// `install_dir` stays unset. Both switches are on, yet not even "prepare" is emitted, so the
// refusal comes before the run starts.
TEST_F(UninstallPage, RunWithoutAnInstallationIsDirAndSendsNothing) {
  UninstallCommands commands(services);
  auto router = commands.router();
  auto reply = call(router, "un_run", {{"deleteFolders", true}, {"deleteData", true}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error, "dir");
  EXPECT_TRUE(events.empty());
  auto bad = call(router, "un_run", {{"deleteFolders", "yes"}, {"deleteData", true}});
  EXPECT_FALSE(bad.ok) << "the switches are booleans";
}

TEST_F(UninstallPage, ARunSignsOutFirstOnlyWithDataAndEndsDone) {
  install_dir = (temp.path() / "install").string();
  UninstallCommands commands(services);
  auto router = commands.router();
  auto kept = call(router, "un_run", {{"deleteFolders", false}, {"deleteData", false}});
  ASSERT_TRUE(kept.ok) << kept.error;
  EXPECT_EQ(kept.value, nlohmann::json::array());
  auto all = call(router, "un_run", {{"deleteFolders", true}, {"deleteData", true}});
  ASSERT_TRUE(all.ok) << all.error;
  // Joining first lets `events` be read without the mutex.
  commands.join();
  // The first two entries belong to the run that keeps everything; the other five to the full run,
  // where the sign-out falls between "prepare" and "folders".
  EXPECT_EQ(events, (std::vector<std::string>{"un-progress prepare", "un-progress done", "un-progress prepare", "sign out 1",
                                              "un-progress folders", "un-progress data", "un-progress done"}));
  EXPECT_FALSE(fs::exists(temp.path() / "Sync"));
}

}  // namespace
}  // namespace vt::shell
