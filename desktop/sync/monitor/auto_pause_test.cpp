/*
 * Exercises the pause check and the re-check with network and power sources whose answers each
 * test sets, and reads the outcome from the process-wide AUTO_PAUSE_REASON and WAKE, the log and
 * the tray refresh count. A table covers how one reason is chosen from a single state; a sequence
 * of steps covers the changes between states. Two tests deal with threads: one probes whether the
 * reason's lock is free during queries and the tray refresh, the other lets eight checks find the
 * same change together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "desktop/sync/monitor/monitor_test_fixture.h"

namespace vt::sync {
namespace {

using platform::ConnectionCost;
using platform::NetworkCostType;
using platform::SystemPowerStatus;
using namespace platform;  // the power status values

// These repeat the literals auto_pause_check passes to core::tr, so a change of wording there has
// to be made here as well.
const char* const kMetered = "лимитное подключение";
const char* const kBattery = "работа от батареи";

class AutoPause : public testing::MonitorBench {
 protected:
  std::optional<std::string> reason() const { return AUTO_PAUSE_REASON.get(); }
};

// runs_on_battery looks at the line status and the battery flag only; the last number does not
// affect any result here.
const SystemPowerStatus kMains{AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 100};
const SystemPowerStatus kBatteryHigh{AC_LINE_OFFLINE, BATTERY_FLAG_HIGH, 90};

TEST_F(AutoPause, FindsTheReasonFromTheConnectionAndThePower) {
  struct Case {
    const char* what;
    bool pause_metered, pause_battery;
    std::optional<ConnectionCost> cost;
    bool network_fails;
    SystemPowerStatus power;
    bool power_fails;
    const char* expected;  // none: no pause
  };
  const ConnectionCost fixed{NetworkCostType::Fixed};
  const ConnectionCost unrestricted{NetworkCostType::Unrestricted};
  // The flags after the cost type are roaming, then over the data limit. In the row with
  // unreadable roaming the limit is exceeded, yet no pause is expected: connection_is_metered
  // returns at the missing roaming flag and does not get as far as the limit.
  const Case cases[] = {
      {"fixed cost", true, false, fixed, false, kMains, false, kMetered},
      {"variable cost", true, false, ConnectionCost{NetworkCostType::Variable}, false, kMains, false, kMetered},
      {"roaming on an unrestricted plan", true, false, ConnectionCost{NetworkCostType::Unrestricted, true}, false,
       kMains, false, kMetered},
      {"over the data limit, cost unknown", true, false, ConnectionCost{NetworkCostType::Unknown, false, true}, false,
       kMains, false, kMetered},
      {"roaming unreadable settles it", true, false,
       ConnectionCost{NetworkCostType::Unrestricted, std::nullopt, true}, false, kMains, false, nullptr},
      {"data limit unreadable", true, false, ConnectionCost{NetworkCostType::Unrestricted, false, std::nullopt},
       false, kMains, false, nullptr},
      {"only approaching the limit", true, false, ConnectionCost{NetworkCostType::Unrestricted, false, false, true},
       false, kMains, false, nullptr},
      {"unrestricted", true, false, unrestricted, false, kMains, false, nullptr},
      {"no internet profile", true, false, std::nullopt, false, kMains, false, nullptr},
      {"the query fails", true, false, fixed, true, kMains, false, nullptr},
      {"metered, setting off", false, false, fixed, false, kBatteryHigh, false, nullptr},
      {"metered with its setting off, on battery with its setting on", false, true, fixed, false, kBatteryHigh,
       false, kBattery},
      {"metered and on battery, both on", true, true, fixed, false, kBatteryHigh, false, kMetered},
      {"on battery", true, true, unrestricted, false, kBatteryHigh, false, kBattery},
      {"on battery, middle charge", false, true, unrestricted, false, {AC_LINE_OFFLINE, 0, 50}, false, kBattery},
      {"on battery, setting off", true, false, unrestricted, false, kBatteryHigh, false, nullptr},
      {"no system battery", false, true, unrestricted, false, {AC_LINE_OFFLINE, BATTERY_FLAG_NO_BATTERY, 255}, false, nullptr},
      {"battery status unknown", false, true, unrestricted, false, {AC_LINE_OFFLINE, BATTERY_FLAG_UNKNOWN, 255}, false,
       nullptr},
      {"line status unknown", false, true, unrestricted, false, {AC_LINE_UNKNOWN, BATTERY_FLAG_HIGH, 90}, false, nullptr},
      {"plugged in and charging", false, true, unrestricted, false, {AC_LINE_ONLINE, BATTERY_FLAG_CHARGING, 40}, false,
       nullptr},
      {"the power query fails", false, true, unrestricted, false, kBatteryHigh, true, nullptr},
  };
  for (const Case& c : cases) {
    // Neighbouring rows can expect the same reason, as the first two do, so each starts from a
    // reset state rather than from what the row before stored.
    reset_process_state();
    network_->set_cost(c.cost);
    // The failing rows also carry a fixed cost or a battery status that would pause sync, so they
    // pass only if the failure overrides the answer.
    network_->set_failure(c.network_fails ? std::optional(fail("no bus", FailureKind::Unavailable)) : std::nullopt);
    power_->set_status(c.power);
    power_->set_failure(c.power_fails ? std::optional(fail("no sysfs", FailureKind::Unavailable)) : std::nullopt);
    auto_pause_check(app_, services_, c.pause_metered, c.pause_battery);
    EXPECT_EQ(reason(), c.expected ? std::optional<std::string>(c.expected) : std::nullopt) << c.what;
  }
}

TEST_F(AutoPause, AsksOnlyWhatTheSettingsNeed) {
  network_->set_cost_type(NetworkCostType::Fixed);
  power_->set_on_battery();
  auto_pause_check(app_, services_, false, false);
  EXPECT_TRUE(network_->calls().empty());
  EXPECT_TRUE(power_->calls().empty());

  // A metered connection settles it: the battery is not examined.
  auto_pause_check(app_, services_, true, true);
  EXPECT_EQ(network_->calls().size(), 1u);
  EXPECT_TRUE(power_->calls().empty());

  network_->set_cost_type(NetworkCostType::Unrestricted);
  auto_pause_check(app_, services_, true, true);
  // The call lists keep their history through the test: this is the second network query in all,
  // and the first check that had to go on to the battery.
  EXPECT_EQ(network_->calls().size(), 2u);
  EXPECT_EQ(power_->calls().size(), 1u);

  // Without sources nothing is metered and nothing runs on battery: the pause ends.
  ASSERT_EQ(reason(), std::optional<std::string>(kBattery));
  // Both sources are null and tray_refresh is empty here, so the check has to get past each of its
  // guards.
  MonitorServices bare;
  auto_pause_check(app_, bare, true, true);
  EXPECT_EQ(reason(), std::nullopt);
}

// The steps share one running state, since what a step logs depends on the reason left by the step
// before. Going from metered to battery logs a new pause but raises no WAKE, because sync stays
// paused; only the return to no reason does.
TEST_F(AutoPause, LogsAndWakesOnlyWhenTheReasonChanges) {
  struct Step {
    const char* what;
    NetworkCostType cost;
    SystemPowerStatus power;
    const char* expected_reason;
    const char* logged;  // the new log line, or none
    bool wakes;
  };
  const Step steps[] = {
      {"nothing to pause for", NetworkCostType::Unrestricted, kMains, nullptr, nullptr, false},
      {"metered", NetworkCostType::Fixed, kMains, kMetered, "Синхронизация приостановлена: лимитное подключение",
       false},
      {"still metered", NetworkCostType::Variable, kMains, kMetered, nullptr, false},
      {"on battery instead", NetworkCostType::Unrestricted, kBatteryHigh, kBattery,
       "Синхронизация приостановлена: работа от батареи", false},
      {"back on mains", NetworkCostType::Unrestricted, kMains, nullptr, "Синхронизация продолжена", true},
      {"still nothing", NetworkCostType::Unrestricted, kMains, nullptr, nullptr, false},
  };
  std::size_t lines = 0;
  int refreshes = 0;
  for (const Step& step : steps) {
    // Cleared for each step, so that a wake seen below comes from this step's check.
    WAKE = false;
    network_->set_cost_type(step.cost);
    power_->set_status(step.power);
    auto_pause_check(app_, services_, true, true);
    EXPECT_EQ(reason(), step.expected_reason ? std::optional<std::string>(step.expected_reason) : std::nullopt)
        << step.what;
    const auto texts = log_texts();
    if (step.logged) {
      ASSERT_EQ(texts.size(), lines + 1) << step.what;
      // log_texts() puts the newest line first. The size assertion above also guarantees that
      // there is a front to read.
      EXPECT_EQ(texts.front(), step.logged) << step.what;
    } else {
      EXPECT_EQ(texts.size(), lines) << step.what;
    }
    lines = texts.size();
    EXPECT_EQ(WAKE.load(), step.wakes) << step.what;
    EXPECT_EQ(tray_refreshes_.load(), ++refreshes) << step.what;  // the tray hears of every check
  }
}

// The connection stays metered while the language changes, so the same cause yields a different
// text and a second pause line with no resume between them. The expected log reads from the newest
// line down to the oldest.
TEST_F(AutoPause, ANewLanguageGivesANewReasonAndLogsThePauseAgain) {
  network_->set_cost_type(NetworkCostType::Fixed);
  auto_pause_check(app_, services_, true, false);
  ASSERT_EQ(reason(), std::optional<std::string>(kMetered));

  core::set_current_language("en");
  auto_pause_check(app_, services_, true, false);
  EXPECT_EQ(reason(), std::optional<std::string>("metered connection"));
  network_->set_cost_type(NetworkCostType::Unrestricted);
  auto_pause_check(app_, services_, true, false);
  EXPECT_EQ(log_texts(), (std::vector<std::string>{"Sync resumed", "Sync paused: metered connection",
                                                   "Синхронизация приостановлена: лимитное подключение"}));
}

// Whether another thread could take the reason's lock at this moment.
bool reason_lock_is_free() {
  // The attempt runs on another thread because try_lock on a std::mutex that the calling thread
  // already holds is undefined behaviour.
  return std::async(std::launch::async, [] {
           if (!AUTO_PAUSE_REASON.mutex.try_lock()) return false;
           AUTO_PAUSE_REASON.mutex.unlock();
           return true;
         }).get();
}

// The first check starts a pause and the second ends it, so the tray refresh is probed after both
// kinds of change.
TEST_F(AutoPause, AsksTheSystemAndRefreshesTheTrayOutsideTheReasonsLock) {
  std::vector<std::string> held;
  network_->set_on_query([&] { if (!reason_lock_is_free()) held.push_back("network query"); });
  power_->set_on_query([&] { if (!reason_lock_is_free()) held.push_back("power query"); });
  services_.tray_refresh = [&] { if (!reason_lock_is_free()) held.push_back("tray refresh"); };
  power_->set_on_battery();
  auto_pause_check(app_, services_, true, true);
  power_->set_on_mains();
  auto_pause_check(app_, services_, true, true);
  // These counts show that the hooks had queries to run in; without them an empty list would prove
  // nothing.
  EXPECT_EQ(network_->calls().size(), 2u);
  EXPECT_EQ(power_->calls().size(), 2u);
  EXPECT_TRUE(held.empty()) << held.front();
}

// A pass and a re-check that find the same change at once: one of them logs it.
TEST_F(AutoPause, ChecksAtTheSameTimeLogAChangeOnce) {
  network_->set_cost_type(NetworkCostType::Fixed);
  constexpr int kChecks = 8;
  // Each check makes one network query, so the latch opens when the eighth arrives. With fewer
  // threads than its count, those that came would wait forever.
  std::latch ready(kChecks);
  network_->set_on_query([&] { ready.arrive_and_wait(); });  // every check has its answer before any stores
  std::vector<std::thread> checks;
  for (int i = 0; i < kChecks; ++i) checks.emplace_back([&] { auto_pause_check(app_, services_, true, false); });
  for (auto& check : checks) check.join();
  // Whichever check takes the lock first stores and logs the reason. The other seven find the same
  // text stored and go straight on to the tray refresh.
  EXPECT_EQ(log_texts(), std::vector<std::string>{"Синхронизация приостановлена: лимитное подключение"});
  EXPECT_EQ(tray_refreshes_.load(), kChecks);
}

TEST_F(AutoPause, ARecheckAppliesChangedSettingsAtOnce) {
  network_->set_cost_type(NetworkCostType::Fixed);
  change_settings([](core::Settings& s) { s.pause_metered = true; });
  auto_pause_recheck(app_, services_);
  ASSERT_EQ(reason(), std::optional<std::string>(kMetered));

  // The connection is still fixed, so the setting alone ends the pause, with the same log line and
  // WAKE as any other end.
  change_settings([](core::Settings& s) { s.pause_metered = false; });
  auto_pause_recheck(app_, services_);
  EXPECT_EQ(reason(), std::nullopt);
  EXPECT_TRUE(WAKE.load());
  EXPECT_EQ(log_texts().front(), "Синхронизация продолжена");
}

TEST_F(AutoPause, ARecheckWithUnreadableSettingsDoesNothing) {
  network_->set_cost_type(NetworkCostType::Fixed);
  auto_pause_recheck(app_, services_);  // no file: the defaults pause on a metered connection
  ASSERT_EQ(reason(), std::optional<std::string>(kMetered));

  auto path = core::settings_path(folders_);
  ASSERT_TRUE(path);
  std::filesystem::create_directories(path->parent_path());
  std::ofstream(*path) << "{ not json";
  // With the defaults this connection would end the pause. The kept reason and the counts of 1
  // show that the re-check returned before it asked or refreshed anything.
  network_->set_cost_type(NetworkCostType::Unrestricted);
  auto_pause_recheck(app_, services_);
  EXPECT_EQ(reason(), std::optional<std::string>(kMetered));
  EXPECT_EQ(network_->calls().size(), 1u);
  EXPECT_EQ(tray_refreshes_.load(), 1);
}

}  // namespace
}  // namespace vt::sync
