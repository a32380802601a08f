#include "base/clock.h"

#include <thread>

#include "base/stop_signal.h"

namespace vt {
namespace {

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
};

class SystemSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, const StopSignal* stop) override {
    if (stop) return stop->wait_for(duration);
    std::this_thread::sleep_for(duration);
    return true;
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Sleeper& system_sleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

}  // namespace vt
