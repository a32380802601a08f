// Updates as a person gets them: the real client signed in against the development service,
// which answers on the build's own API base, a release published through the service's control
// API, and the settings page's "Проверить" and "Установить" clicked as a person does. A verified
// package is started with "/UPDATE" and the client ends in order with its folder unmounted; a
// package whose signature does not hold is never started. Leaves screenshots of the updates
// section in its output folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/build_settings.h"
#include "devservice/update_releases.h"
#include "tests/e2e/sync_folder_e2e_fixture.h"

namespace vt::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSyncWait = 180s;

// The port of the API base built into the client, where it asks for updates.
int builtin_api_port() {
  const std::string base(build::kApiBase);
  return std::stoi(base.substr(base.rfind(':') + 1));
}

class UpdateE2e : public SyncFolderE2e {
 protected:
  void SetUp() override {
    SyncFolderE2e::SetUp();
    if (HasFatalFailure()) return;
    // The update check goes to the built-in API base whatever the account's server is, so the
    // service moves there; its state folder stays.
    service.reset();
    devservice::Options options{desktop.root() / "service"};
    options.api_port = builtin_api_port();
    auto started = devservice::DevService::start(options);
    ASSERT_TRUE(started) << "the built-in API port " << options.api_port
                         << " must be free for this test: " << started.error().message;
    service = std::move(*started);
    account = service->state().demo_account().id;
  }

  fs::path record_file() const { return desktop.root() / "update-record"; }

  // The client signed in, with the stand-in package's record pointed into the test's tree.
  void start_client() {
    auto key = service->state().issue_key(account, "Рабочий ноутбук", devservice::KeyKind::Plain);
    ASSERT_TRUE(key);
    ASSERT_TRUE(store_keys({"default"}, *key));
    write_account_settings(20);
    client = desktop.start({}, {"WEBKIT_DISABLE_COMPOSITING_MODE=1", "VT_UPDATE_RECORD=" + record_file().string()});
    ASSERT_TRUE(checked("the demo tree shows in the folder",
                        Desktop::wait_until([&] { return fs::exists(local("demo-site/docs/readme.md")); }, kSyncWait)))
        << desktop.stderr_of(client);
    if (fuse) {
      ASSERT_TRUE(checked("the folder is mounted",
                          Desktop::wait_until([&] { return !mounted_type(desktop.sync_folder()).empty(); }, kSyncWait)));
    }
    ASSERT_TRUE(Desktop::wait_until([&] { return desktop.window_viewable(kTitle); }, 60s));
  }

  // A press of the mouse at a place of the client's window, as a person clicks.
  bool click(int x, int y) const {
    auto window = desktop.viewable_geometry(kTitle);
    if (!window || !desktop.focus(kTitle)) return false;
    // Moved there first and paced as a hand: the page sees the pointer arrive before the press.
    return desktop.run({"xdotool", "mousemove", "--sync", std::to_string(window->x + x - 3), std::to_string(window->y + y - 3),
                        "sleep", "0.2", "mousemove", "--sync", std::to_string(window->x + x),
                        std::to_string(window->y + y), "sleep", "0.2", "click", "1"}) == 0;
  }

  // The settings page from the rail, its "Обновления" section, and "Проверить" there, until the
  // service has been asked (a press that a busy page missed is made again; a second check
  // changes nothing).
  bool press_check() {
    const int before = requests_of("GET", "/app/desktop/update/linux/");
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click(kSettingsRail.first, kSettingsRail.second)) return false;
      std::this_thread::sleep_for(2s);
      if (!click(kUpdatesSubnav.first, kUpdatesSubnav.second)) return false;
      std::this_thread::sleep_for(2s);
      if (!click(kCheckButton.first, kCheckButton.second)) return false;
      if (Desktop::wait_until([&] { return requests_of("GET", "/app/desktop/update/linux/") > before; }, 20s)) return true;
    }
    return false;
  }

  // "Установить", which shows where "Проверить" was once a release is found (while it
  // installs, "Проверить" is there again, disabled), until the package is asked for.
  bool press_install(const std::string& version) {
    const std::string package = "/app/desktop/update/package/" + version;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!click(kInstallButton.first, kInstallButton.second)) return false;
      if (Desktop::wait_until([&] { return requests_of("GET", package) > 0; }, 20s)) return true;
    }
    return false;
  }

  int requests_of(const std::string& method, const std::string& prefix) const {
    int count = 0;
    for (const auto& request : service->control().requests())
      count += request.method == method && request.path.rfind(prefix, 0) == 0 ? 1 : 0;
    return count;
  }

  // Pixels of the updates section's error text, in either colour scheme.
  int danger_pixels() const {
    return desktop.count_pixels(kTitle, [](int r, int g, int b) { return r > 190 && g < 110 && b < 110; });
  }

  // Where the controls show in the main window of its default size.
  static constexpr std::pair<int, int> kSettingsRail{56, 381};
  static constexpr std::pair<int, int> kUpdatesSubnav{325, 127};
  static constexpr std::pair<int, int> kCheckButton{852, 248};
  static constexpr std::pair<int, int> kInstallButton{851, 249};
};

TEST_F(UpdateE2e, APublishedReleaseIsFoundInstalledWithUpdateAndTheClientEndsUnmounted) {
  ASSERT_NO_FATAL_FAILURE(start_client());
  // A package large enough for the bar to show, held half-way for a moment by the service.
  std::string package = devservice::stand_in_installer() + "# " + std::string(96 << 10, 'x') + "\n";
  ASSERT_TRUE(control("/update/publish", {{"version", "0.38.0"},
                                          {"notes", "Быстрее синхронизация"},
                                          {"pub_date", "2026-12-01T10:00:00+03:00"},
                                          {"package", package}}));
  ASSERT_TRUE(control("/rules", {{"method", "GET"}, {"path", "/app/desktop/update/package/*"}, {"pass", true},
                                 {"stall_ms", 6000}, {"times", 1}}));

  ASSERT_TRUE(checked("the check asked the service", press_check()));
  std::this_thread::sleep_for(2s);
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the release found", desktop.save_screenshot(kTitle, output / "update-available.png"));

  ASSERT_TRUE(checked("the package is being fetched", press_install("0.38.0")));
  std::this_thread::sleep_for(1s);
  checked("a screenshot of the bar half-way", desktop.save_screenshot(kTitle, output / "update-installing.png"));

  ASSERT_TRUE(checked("the package was started with /UPDATE", Desktop::wait_until(
                                                                  [&] {
                                                                    std::ifstream in(record_file());
                                                                    std::string line;
                                                                    return std::getline(in, line) && line == "/UPDATE";
                                                                  },
                                                                  120s)))
      << desktop.stderr_of(client);
  auto code = desktop.wait_exit(client, 120s);
  ASSERT_TRUE(checked("the client ends by itself", code.has_value()));
  if (!checked("the client ends with 0", *code == 0)) ADD_FAILURE() << "code " << *code << ": " << desktop.stderr_of(client);
  checked("its folder is unmounted", mounted_type(desktop.sync_folder()).empty());
  expect_clean(client);
}

TEST_F(UpdateE2e, APackageWhoseSignatureDoesNotHoldShowsTheErrorAndStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(start_client());
  ASSERT_TRUE(control("/update/publish", {{"version", "0.38.0"}, {"signing", "another-key"}}));
  ASSERT_TRUE(checked("the check asked the service", press_check()));
  std::this_thread::sleep_for(2s);
  const int red_before = danger_pixels();
  ASSERT_TRUE(checked("the package was fetched", press_install("0.38.0")));
  checked("the error shows in the updates section",
          Desktop::wait_until([&] { return danger_pixels() > red_before + 100; }, 30s));
  const fs::path output = VT_E2E_OUTPUT_DIR;
  checked("a screenshot of the refused package", desktop.save_screenshot(kTitle, output / "update-bad-signature.png"));
  std::this_thread::sleep_for(3s);
  checked("nothing was started", !fs::exists(record_file()));
  checked("the client keeps running", !desktop.wait_exit(client, 1ms).has_value());
  if (fuse) checked("its folder stays mounted", !mounted_type(desktop.sync_folder()).empty());
  expect_clean(client);
}

}  // namespace
}  // namespace vt::e2e
