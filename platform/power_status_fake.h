// A power-status source for tests: the status is a knob, a failure can be injected, every
// question goes to a call log, and a hook runs inside each query so that a test can act or
// look around at that moment.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/power_status.h"

namespace vt::platform {

class FakePowerStatus final : public PowerStatus {
 public:
  FakePowerStatus() = default;
  explicit FakePowerStatus(SystemPowerStatus status) : status_(status) {}

  void set_status(SystemPowerStatus status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Plugged in with a full battery, or on a battery charged to `percent`.
  void set_on_mains() { set_status({AC_LINE_ONLINE, BATTERY_FLAG_HIGH, 100}); }
  void set_on_battery(std::uint8_t percent = 80) {
    std::uint8_t level = 0;
    if (percent > 66) level = BATTERY_FLAG_HIGH;
    else if (percent < 5) level = BATTERY_FLAG_CRITICAL;
    else if (percent < 33) level = BATTERY_FLAG_LOW;
    set_status({AC_LINE_OFFLINE, level, percent});
  }
  // With a failure set, every query gives it until it is cleared.
  void set_failure(std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Runs on the querying thread before the answer is taken; the fake's lock is not held.
  void set_on_query(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_query_ = std::move(hook);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  Result<SystemPowerStatus> system_power_status() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back("system_power_status");
      hook = on_query_;
    }
    if (hook) hook();
    std::lock_guard lock(mutex_);
    if (failure_) return *failure_;
    return status_;
  }

 private:
  mutable std::mutex mutex_;
  SystemPowerStatus status_{AC_LINE_ONLINE, BATTERY_FLAG_NO_BATTERY, BATTERY_PERCENTAGE_UNKNOWN};
  std::optional<Failure> failure_;
  std::function<void()> on_query_;
  std::vector<std::string> calls_;
};

}  // namespace vt::platform
