#include "desktop/sync/monitor/monitor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "desktop/sync/monitor/monitor_test_fixture.h"

namespace vt::sync {
namespace {

using namespace std::chrono_literals;
using platform::NetworkCostType;

// 2026-03-02 00:00:00 UTC.
const WallTime kMidnightUtc = WallTime{} + std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}.time_since_epoch();

class MonitorLoop : public testing::MonitorBench {
 protected:
  // Runs the monitor on this thread for `passes` passes; `after_pass` runs in the sleep that
  // follows each pass, with the number of the pass just made.
  void run_passes(int passes, const std::function<void(int pass)>& after_pass) {
    StopSignal stop;
    int pass = 0;
    sleeper_.on_sleep = [&](std::chrono::milliseconds) {
      after_pass(pass);
      if (++pass == passes) stop.request_stop();
    };
    monitor_thread_main(app_, services_, &stop);
  }

  void set_local_time(std::chrono::seconds local) { clock_.set_wall(kMidnightUtc + local - 3h); }  // zone_ is +3
};

TEST_F(MonitorLoop, AppliesTheScheduleEveryOtherPassAndChecksEveryPass) {
  change_settings([](core::Settings& s) {
    s.upload_limit_kbps = 100;
    s.download_limit_kbps = 200;
  });
  std::vector<std::uint64_t> uploads;
  std::vector<std::size_t> queries;
  run_passes(5, [&](int) {
    uploads.push_back(UPLOAD_LIMIT.load());
    queries.push_back(network_->calls().size());
    // A mark that only an application of the schedule overwrites.
    UPLOAD_LIMIT = 7;
    LAST_APPLIED_LIMITS.forget();
  });
  EXPECT_EQ(uploads, (std::vector<std::uint64_t>{102400, 7, 102400, 7, 102400}));
  EXPECT_EQ(queries, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(sleeper_.sleeps(), std::vector<std::chrono::milliseconds>(5, kMonitorInterval));
}

TEST_F(MonitorLoop, SettingsThatCannotBeLoadedSkipThePassButItStillCounts) {
  auto path = core::settings_path(folders_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path) << "{ broken";
  UPLOAD_LIMIT = 7;
  std::vector<std::uint64_t> uploads;
  std::vector<std::size_t> queries;
  run_passes(3, [&](int pass) {
    uploads.push_back(UPLOAD_LIMIT.load());
    queries.push_back(network_->calls().size());
    if (pass == 0) {
      std::filesystem::remove(*path);  // the defaults from now on: no limits
    }
  });
  // Pass 0 did nothing; pass 1 checked but, being odd, left the limits; pass 2 applied them.
  EXPECT_EQ(uploads, (std::vector<std::uint64_t>{7, 7, 0}));
  EXPECT_EQ(queries, (std::vector<std::size_t>{0, 1, 2}));
}

TEST_F(MonitorLoop, TheScheduledWindowOpensWithinThirtySecondsOfTheHour) {
  change_settings([](core::Settings& s) {
    s.upload_limit_kbps = 100;
    s.schedule_on = true;  // 9 -> 23
    s.schedule_upload_kbps = 1000;
  });
  set_local_time(8h + 59min + 50s);
  std::vector<std::uint64_t> uploads;
  run_passes(3, [&](int) { uploads.push_back(UPLOAD_LIMIT.load() / 1024); });
  // Passes at 8:59:50, 9:00:05 (odd: no schedule) and 9:00:20.
  EXPECT_EQ(uploads, (std::vector<std::uint64_t>{100, 100, 1000}));
}

void write_supply(const std::filesystem::path& folder, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::filesystem::create_directories(folder / name);
  for (const auto& [key, value] : attributes) std::ofstream(folder / name / key) << value << "\n";
}

TEST_F(MonitorLoop, OnBatteryInTheSysfsTreeItPausesAndOnMainsItResumesWithinOnePass) {
  const std::filesystem::path supplies = folder_.path() / "power_supply";
  write_supply(supplies, "AC", {{"type", "Mains"}, {"online", "0"}});
  write_supply(supplies, "BAT0", {{"type", "Battery"}, {"present", "1"}, {"status", "Discharging"}, {"capacity", "77"}});
  services_.power = platform::make_sysfs_power_status(supplies);
  change_settings([](core::Settings& s) { s.pause_battery = true; });

  std::vector<std::optional<std::string>> reasons;
  std::vector<bool> wakes;
  run_passes(2, [&](int pass) {
    reasons.push_back(AUTO_PAUSE_REASON.get());
    wakes.push_back(WAKE.exchange(false));
    if (pass == 0) {
      std::ofstream(supplies / "AC" / "online") << "1\n";
      std::ofstream(supplies / "BAT0" / "status") << "Charging\n";
    }
  });
  EXPECT_EQ(reasons, (std::vector<std::optional<std::string>>{"работа от батареи", std::nullopt}));
  EXPECT_EQ(wakes, (std::vector<bool>{false, true}));
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Синхронизация продолжена",
                                                   "Синхронизация приостановлена: работа от батареи"}));
}

// A sleeper that waits for its stop signal in earnest and says when a sleep has begun, so
// that the owner's thread stands still while a test looks at it.
class GateSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, const StopSignal* stop) override {
    {
      std::lock_guard lock(mutex_);
      ++sleeps_;
    }
    changed_.notify_all();
    return stop ? stop->wait_for(duration) : true;
  }
  bool wait_for_sleeps(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return sleeps_ >= count; });
  }
  int sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int sleeps_ = 0;
};

class MonitorOwner : public testing::MonitorBench {
 protected:
  void SetUp() override {
    MonitorBench::SetUp();
    app_.sleeper = &gate_;
    services_.tray_refresh = [this] {
      {
        std::lock_guard lock(mutex_);
        ++refreshes_;
      }
      refreshed_.notify_all();
    };
  }
  bool wait_for_refreshes(int count) {
    std::unique_lock lock(mutex_);
    return refreshed_.wait_for(lock, 60s, [&] { return refreshes_ >= count; });
  }

  GateSleeper gate_;
  std::mutex mutex_;
  std::condition_variable refreshed_;
  int refreshes_ = 0;
};

TEST_F(MonitorOwner, RunsUntilItsOwnerGoesAndRechecksOnRequest) {
  network_->set_cost_type(NetworkCostType::Fixed);
  auto monitor = start_monitor(app_, services_);
  ASSERT_TRUE(gate_.wait_for_sleeps(1));
  EXPECT_EQ(AUTO_PAUSE_REASON.get(), std::optional<std::string>("лимитное подключение"));

  // The user turns the setting off: the re-check ends the pause while the monitor sleeps.
  change_settings([](core::Settings& s) { s.pause_metered = false; });
  monitor->recheck();
  ASSERT_TRUE(wait_for_refreshes(2));
  EXPECT_EQ(AUTO_PAUSE_REASON.get(), std::nullopt);
  EXPECT_TRUE(WAKE.load());

  change_settings([](core::Settings& s) { s.pause_metered = true; });
  monitor->recheck();
  monitor->recheck();
  ASSERT_TRUE(wait_for_refreshes(4));
  EXPECT_EQ(AUTO_PAUSE_REASON.get(), std::optional<std::string>("лимитное подключение"));

  monitor.reset();  // stops the sleep at once and joins every thread
  EXPECT_EQ(gate_.sleeps(), 1);
  EXPECT_EQ(network_->calls().size(), 3u);  // the re-check with the setting off asks nothing
}

}  // namespace
}  // namespace vt::sync
