// The uninstaller as a person runs it: the client installed by its package into a private home,
// signed in against the development service with its folder mounted and running, then
// "--uninstall-ui" of the installed program, both switches turned on and "Удалить" pressed by
// keyboard. The client must be ended before its folder goes, so that nothing reaches the
// service's trash through the mount; everything of this user's install goes, the files on the
// service stay. Leaves screenshots of the uninstaller in its output folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e/program_processes.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSyncWait = 180s;
constexpr const char* kAutostartEntry = "com.varnotek.cdn.desktop.desktop";

class UninstallE2e : public SyncFolderE2e {
 protected:
  fs::path install_dir() const { return desktop.root() / "data" / "Varnotek CDN"; }
  fs::path installed_program() const { return install_dir() / "vtcdn-desktop"; }
  fs::path autostart_entry() const { return desktop.roaming() / "autostart" / kAutostartEntry; }

  // Ids of the live files the service holds for the demo account.
  std::set<int64_t> live_files() {
    std::set<int64_t> ids;
    for (const auto& record : service->files().changes(account, std::nullopt, 100000).records) {
      if (record.state == devservice::FileState::Live) ids.insert(record.id);
    }
    return ids;
  }

  // The service's request log as the control API gives it.
  nlohmann::json request_log() const {
    std::string out;
    if (desktop.run({"curl", "-sS", "-f", service->control_base() + "/requests"}, &out) != 0) return nullptr;
    return nlohmann::json::parse(out, nullptr, false);
  }

  // Pixels of the done screen's check mark, drawn as a stroke in the success colour of either
  // colour scheme.
  int success_pixels() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) {
      auto near = [&](int R, int G, int B) { return std::abs(r - R) < 14 && std::abs(g - G) < 14 && std::abs(b - B) < 14; };
      return near(0x34, 0xd3, 0x99) || near(0x0f, 0x9f, 0x6e);
    });
  }

  std::vector<fs::path> uninstall_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(desktop.temp_dir())) {
      if (entry.path().filename().string().rfind("vtcdn-uninstall-", 0) == 0) found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(UninstallE2e, RemovingFoldersAndDataWithTheClientRunningLeavesEveryFileOnTheService) {
  // Installed by its package into this home, as the setup does for one user.
  ASSERT_TRUE(checked("the package installs the client", desktop.run({VT_USER_PACKAGE, "/S"}) == 0));
  ASSERT_TRUE(fs::is_regular_file(installed_program()));
  fs::create_directories(autostart_entry().parent_path());
  std::ofstream(autostart_entry()) << "[Desktop Entry]\nType=Application\nName=Varnotek CDN\nExec=\""
                                   << installed_program().string() << "\" --autostart\n";

  // The installed client signed in, started as at login: its window stays hidden, so the only
  // window with the title is the uninstaller's.
  auto key = service->state().issue_key(account, "Рабочий ноутбук", devservice::KeyKind::Plain);
  ASSERT_TRUE(key);
  ASSERT_TRUE(store_keys({"default"}, *key));
  write_account_settings(20);
  client = desktop.start_program({installed_program().string(), "--autostart"}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1"});
  const fs::path readme = local("demo-site/docs/readme.md");
  ASSERT_TRUE(checked("the demo tree shows in the folder", Desktop::wait_until([&] { return fs::exists(readme); }, kSyncWait)))
      << desktop.stderr_of(client);
  if (fuse) {
    ASSERT_TRUE(checked("the folder is mounted", Desktop::wait_until([&] { return !mounted_type(desktop.sync_folder()).empty(); }, kSyncWait)));
  }
  const std::set<int64_t> before = live_files();
  ASSERT_FALSE(before.empty());
  const fs::path roaming_data = desktop.roaming() / "com.varnotek.cdn.desktop";
  const fs::path local_data = desktop.root() / "data" / "com.varnotek.cdn.desktop";
  ASSERT_TRUE(fs::exists(roaming_data));
  service->control().clear_requests();

  // The launcher hands over to a private copy and ends at once.
  auto launcher = desktop.start_program({installed_program().string(), "--uninstall-ui"});
  ASSERT_EQ(desktop.wait_exit(launcher, 30s), 0) << desktop.stderr_of(launcher);
  const auto folders = uninstall_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path copy = folders[0] / "Varnotek CDN Uninstall.exe";
  ASSERT_TRUE(checked("the uninstaller's window shows", Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 60s)));
  std::this_thread::sleep_for(2s);  // its page reads the folders before the switches settle
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the confirmation", desktop.save_screenshot(kTitle, output / "uninstall-confirm.png"));

  // Nothing has the focus: the title bar's two buttons, then the two switches, "Отмена", "Удалить".
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "Tab", "space", "Tab", "space"}));
  std::this_thread::sleep_for(1s);
  checked("a screenshot with both switches on", desktop.save_screenshot(kTitle, output / "uninstall-switches.png"));
  ASSERT_TRUE(desktop.press({"Tab", "Tab", "space"}));

  checked("the running client is ended", desktop.wait_exit(client, kSyncWait).has_value());
  checked("the install folder is gone", Desktop::wait_until([&] { return !fs::exists(install_dir()); }, kSyncWait));
  checked("the sync folder is gone", Desktop::wait_until([&] { return !fs::exists(desktop.sync_folder()); }, kSyncWait));
  checked("the settings folder is gone", Desktop::wait_until([&] { return !fs::exists(roaming_data); }, kSyncWait));
  if (!checked("the local data folder is gone", Desktop::wait_until([&] { return !fs::exists(local_data); }, 10s))) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(local_data, error)) ADD_FAILURE() << "left: " << entry.path();
  }
  checked("the stored key is gone", key_stored("default") == false);
  checked("the autostart entry is gone", !fs::exists(autostart_entry()));
  checked("nothing is mounted on the folder any more", mounted_type(desktop.sync_folder()).empty());
  checked("the done screen shows its check mark", Desktop::wait_until([&] { return success_pixels() > 40; }, 30s));
  checked("a screenshot of the done screen", desktop.save_screenshot(kTitle, output / "uninstall-done.png"));

  // The service: every file still live, and no request that deletes.
  checked("every file is still live on the service", live_files() == before);
  const nlohmann::json log = request_log();
  ASSERT_TRUE(log.is_array()) << log.dump();
  std::vector<std::string> deleting;
  for (const auto& request : log) {
    const std::string method = request.value("method", "");
    const std::string path = request.value("path", "");
    if ((method == "POST" && path.find("/trash") != std::string::npos) || method == "DELETE")
      deleting.push_back(method + " " + path);
  }
  checked("no request to the trash or a deletion reached the service", deleting.empty());
  for (const auto& request : deleting) ADD_FAILURE() << request;

  // "Закрыть" ends the uninstaller, whose folder goes a moment later. The focus stayed on the
  // hidden "Удалить"; the next control in the page's order is the done screen's button.
  ASSERT_TRUE(desktop.focus(kTitle));
  ASSERT_TRUE(desktop.press({"Tab", "Return"}));
  checked("the uninstaller ends", Desktop::wait_until([&] { return processes_running(copy).empty(); }, 60s));
  if (!checked("its temporary folder is gone", Desktop::wait_until([&] { return !fs::exists(folders[0]); }, 60s))) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(desktop.temp_dir(), error)) ADD_FAILURE() << "left: " << entry.path();
  }
  expect_clean(client);
}

}  // namespace
}  // namespace vt::e2e
