// Desktop notifications of the client. Confirmations of what the user just did go out at
// once through notify(); automatic notices go through notify_once(), which lets a notice of
// one key out at most once an hour and leaves the final say to the installed NOTIFIER, which
// honours the notifications setting.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/notifications.h"

namespace vt::core {

// Shows a notification now, whatever the notifications setting says; a failure carries the
// notification service's text.
Status notify(platform::Notifications& service, const std::string& title, const std::string& body);

using Notifier = std::function<void(const std::string& title, const std::string& body)>;

// The process-wide copy of the notifications setting (on until the settings say otherwise).
extern std::atomic<bool> NOTIFICATIONS_ON;

// The notifier the program installs: shows the notice while NOTIFICATIONS_ON is on, without
// waiting for the outcome, and drops any failure. `service` must outlive it.
Notifier notify_callback(platform::Notifications& service);

// The keys of automatic notices accepted during the last hour, and the notifier they go to.
class NoticeBoard {
 public:
  explicit NoticeBoard(const Clock& clock) : clock_(clock) {}

  // Fills the notifier once; false (and nothing changes) when one is already installed.
  bool install_notifier(Notifier notifier);

  // Hands the notice to the notifier unless a notice of `key` was accepted during the last
  // hour. The key is recorded even when no notifier is installed or the notifier shows
  // nothing, so the same notice stays quiet for the hour either way.
  void notify_once(std::string_view key, const std::string& title, const std::string& body);

  // Lets the next notice of `key` out at once (the connection came back, say).
  void forget(std::string_view key);

 private:
  const Clock& clock_;
  std::mutex keys_mutex_;  // guards accepted_ alone; released before the notifier runs
  std::map<std::string, SteadyTime, std::less<>> accepted_;
  std::once_flag notifier_once_;
  std::atomic<bool> notifier_ready_{false};
  Notifier notifier_;  // written once, before notifier_ready_ is raised
};

// The process-wide board (NOTIFY_ONCE and NOTIFIER) on the system clock.
NoticeBoard& notice_board();

inline void notify_once(std::string_view key, const std::string& title, const std::string& body) {
  notice_board().notify_once(key, title, body);
}

}  // namespace vt::core
