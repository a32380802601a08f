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

// Never destroyed: detached workers (the update check, link copies) still sleep and read the
// time while the process runs its exit handlers, and a destroyed clock there is a call of a
// pure virtual function.
Clock& system_clock() {
  static auto* clock = new SystemClock;
  return *clock;
}

Sleeper& system_sleeper() {
  static auto* sleeper = new SystemSleeper;
  return *sleeper;
}

}  // namespace vt
