// A one-way flag that a thread's owner raises to make the thread finish; waits on it wake
// at once instead of sleeping out their full time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vt {

class StopSignal {
 public:
  void request_stop();
  bool stop_requested() const;
  // Waits up to `duration`; returns false when the stop was requested before or during it.
  bool wait_for(std::chrono::milliseconds duration) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
};

}  // namespace vt
