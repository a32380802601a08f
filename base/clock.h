// Time as the program sees it. Every timed behaviour takes a Clock and a Sleeper so that
// tests can run hours of schedule in microseconds with FakeClock and FakeSleeper.
#pragma once

#include <chrono>

namespace vt {

class StopSignal;

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for intervals and deadlines.
  virtual SteadyTime steady_now() const = 0;
  // Wall-clock time, for what is shown to people or stored.
  virtual WallTime wall_now() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `duration`, or less when `stop` (if given) is raised meanwhile.
  // Returns false when it was cut short by the stop signal.
  virtual bool sleep_for(std::chrono::milliseconds duration, const StopSignal* stop = nullptr) = 0;
};

// The real clock and sleeper, shared by the whole process.
Clock& system_clock();
Sleeper& system_sleeper();

}  // namespace vt
