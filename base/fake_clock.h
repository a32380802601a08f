// Test doubles for Clock and Sleeper: time moves only when a test or a sleep moves it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "base/clock.h"
#include "base/stop_signal.h"

namespace vt {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime wall_start = WallTime{} + std::chrono::hours(24 * 365 * 50))
      : wall_(wall_start) {}

  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  WallTime wall_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }

  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    steady_ += by;
    wall_ += by;
  }
  void set_wall(WallTime wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }

 private:
  mutable std::mutex mutex_;
  SteadyTime steady_{std::chrono::hours(1)};
  WallTime wall_;
};

// Each sleep advances the clock by its full duration at once, is logged, and then runs
// `on_sleep` so a test can act (raise a stop, change state) at that point of the schedule.
class FakeSleeper final : public Sleeper {
 public:
  explicit FakeSleeper(FakeClock& clock) : clock_(clock) {}

  bool sleep_for(std::chrono::milliseconds duration, const StopSignal* stop) override {
    if (stop && stop->stop_requested()) return false;
    clock_.advance(duration);
    std::function<void(std::chrono::milliseconds)> hook;
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(duration);
      hook = on_sleep;
    }
    if (hook) hook(duration);
    return !(stop && stop->stop_requested());
  }

  std::vector<std::chrono::milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  std::function<void(std::chrono::milliseconds)> on_sleep;

 private:
  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace vt
