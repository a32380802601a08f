/*
 * Sends desktop notifications along two paths: notify() returns the service's outcome, while
 * NoticeBoard filters repeats by key and passes the rest to a notifier that can be installed once.
 * A key is accepted under the lock, but the notifier runs after the lock is released, so it may
 * call back into the board.
 */
#include "desktop/core/log/notify.h"

#include <chrono>

namespace vt::core {

std::atomic<bool> NOTIFICATIONS_ON{true};

namespace {
constexpr auto kQuietFor = std::chrono::seconds(3600);
}  // namespace

Status notify(platform::Notifications& service, const std::string& title, const std::string& body) {
  return service.show(title, body);
}

Notifier notify_callback(platform::Notifications& service) {
  return [&service](const std::string& title, const std::string& body) {
    if (NOTIFICATIONS_ON.load()) service.post(title, body);
  };
}

bool NoticeBoard::install_notifier(Notifier notifier) {
  bool installed = false;
  std::call_once(notifier_once_, [&] {
    notifier_ = std::move(notifier);
    // Pairs with the acquire load in notify_once: a thread that sees true also sees the finished
    // notifier_.
    notifier_ready_.store(true, std::memory_order_release);
    installed = true;
  });
  return installed;
}

void NoticeBoard::notify_once(std::string_view key, const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(keys_mutex_);
    const SteadyTime now = clock_.steady_now();
    // Dropping the expired keys first means that a key still in the map is quiet, and keeps the
    // map from growing for good. The cast cuts to whole seconds, so 3599.999 s counts as 3599 and
    // stays quiet.
    std::erase_if(accepted_, [&](const auto& accepted) {
      return std::chrono::duration_cast<std::chrono::seconds>(now - accepted.second) >= kQuietFor;
    });
    if (accepted_.contains(key)) return;
    accepted_.emplace(std::string(key), now);
  }
  if (notifier_ready_.load(std::memory_order_acquire)) notifier_(title, body);
}

void NoticeBoard::forget(std::string_view key) {
  std::lock_guard lock(keys_mutex_);
  if (auto found = accepted_.find(key); found != accepted_.end()) accepted_.erase(found);
}

NoticeBoard& notice_board() {
  // Never destroyed: workers may post a notice while the program exits.
  static auto* const board = new NoticeBoard(system_clock());
  return *board;
}

}  // namespace vt::core
