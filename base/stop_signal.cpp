/*
 * Guards one flag with a mutex and notifies waiters after releasing it.
 */
#include "base/stop_signal.h"

namespace vt {

void StopSignal::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so earlier stops count and
  // spurious wake-ups do not.
  return !changed_.wait_for(lock, duration, [this] { return stopped_; });
}

}  // namespace vt
