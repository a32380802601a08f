/*
 * Runs short jobs on detached threads and counts them, so that a caller can wait for all of them
 * without holding any handle. The count and the number of waiters share one lock, and every change
 * of the count wakes the waiters. The clock and sleeper are separate atomics that fall back to the
 * system's when null.
 */
#include "desktop/sync/mirror/local_threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace vt::sync {
namespace {

std::atomic<const Clock*> LOCAL_CLOCK{nullptr};
std::atomic<Sleeper*> LOCAL_SLEEPER{nullptr};

std::mutex RUNNING_LOCK;
std::condition_variable RUNNING_CHANGED;
std::size_t RUNNING = 0;
std::size_t WAITERS = 0;

void count_running(int change) {
  std::lock_guard lock(RUNNING_LOCK);
  // The -1 wraps as an unsigned value, and the sum comes out right: 3 becomes 2.
  RUNNING += change;
  RUNNING_CHANGED.notify_all();
}

}  // namespace

const Clock& local_clock() {
  const Clock* clock = LOCAL_CLOCK.load();
  return clock ? *clock : system_clock();
}

Sleeper& local_sleeper() {
  Sleeper* sleeper = LOCAL_SLEEPER.load();
  return sleeper ? *sleeper : system_sleeper();
}

void set_local_time(const Clock* clock, Sleeper* sleeper) {
  LOCAL_CLOCK.store(clock);
  LOCAL_SLEEPER.store(sleeper);
}

bool start_local_thread(std::function<void()> body) {
  // Counted before the thread exists, so a wait begun right after this call cannot miss it.
  count_running(+1);
  try {
    std::thread([body = std::move(body)] {
      body();
      count_running(-1);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    count_running(-1);
    return false;
  }
}

bool wait_local_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(RUNNING_LOCK);
  ++WAITERS;
  RUNNING_CHANGED.notify_all();
  const bool ended = RUNNING_CHANGED.wait_for(lock, limit, [] { return RUNNING == 0; });
  --WAITERS;
  return ended;
}

bool local_threads_awaited() {
  std::lock_guard lock(RUNNING_LOCK);
  return WAITERS > 0;
}

}  // namespace vt::sync
