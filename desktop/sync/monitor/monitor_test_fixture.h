// The monitor's test bench: an application over a temporary settings folder with a fake clock
// and sleeper, the network and power fakes, a counting tray refresh, and the process-wide
// pause, wake, limit and log state put back before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fake_clock.h"
#include "base/testing/temp_folder.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/monitor/monitor.h"
#include "desktop/sync/tables/engine_flags.h"
#include "platform/credentials_fake.h"
#include "platform/known_folders_fake.h"
#include "platform/network_cost_fake.h"
#include "platform/power_status_fake.h"

namespace vt::sync::testing {

class MonitorBench : public ::testing::Test {
 protected:
  MonitorBench() {
    folders_.roaming = folder_.path() / "roaming";
    folders_.home = folder_.path() / "home";
    app_.clock = &clock_;
    app_.sleeper = &sleeper_;
    services_.network = network_;
    services_.power = power_;
    services_.zone = &zone_;
    services_.tray_refresh = [this] { ++tray_refreshes_; };
  }

  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    reset_process_state();
  }
  void TearDown() override { reset_process_state(); }

  static void reset_process_state() {
    {
      std::lock_guard lock(AUTO_PAUSE_REASON.mutex);
      AUTO_PAUSE_REASON.reason.reset();
    }
    WAKE = false;
    LAST_APPLIED_LIMITS.forget();
    UPLOAD_LIMIT = 0;
    DOWNLOAD_LIMIT = 0;
    core::clear_log();
    core::set_current_language("ru");
  }

  // Loads the settings (the defaults while there is no file), changes them and saves them.
  void change_settings(const std::function<void(core::Settings&)>& change) {
    auto settings = core::load_settings(folders_);
    ASSERT_TRUE(settings) << settings.error().message;
    change(*settings);
    auto saved = core::save_settings(folders_, *settings);
    ASSERT_TRUE(saved) << saved.error().message;
  }

  static std::vector<std::string> log_texts() {
    std::vector<std::string> texts;
    for (const core::LogEntry& entry : core::log_entries()) {
      EXPECT_EQ(entry.level, "info") << entry.text;
      texts.push_back(entry.text);
    }
    return texts;
  }

  vt::testing::TempFolder folder_{"vt-monitor"};
  platform::FakeKnownFolders folders_;
  platform::FakeCredentials credentials_;
  FakeClock clock_;
  FakeSleeper sleeper_{clock_};
  core::KeyStore keys_{credentials_, clock_};
  core::App app_{folders_, keys_};
  std::shared_ptr<platform::FakeNetworkInformation> network_ = std::make_shared<platform::FakeNetworkInformation>();
  std::shared_ptr<platform::FakePowerStatus> power_ = std::make_shared<platform::FakePowerStatus>();
  FixedTimeZone zone_{std::chrono::hours(3)};
  std::atomic<int> tray_refreshes_{0};
  MonitorServices services_;
};

}  // namespace vt::sync::testing
