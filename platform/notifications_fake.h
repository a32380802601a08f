// Notifications for tests: records every notice, or fails with an injected text.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/notifications.h"

namespace vt::platform {

// Notices are kept in the order they came in, and the mutex lets the code under test send from
// other threads while a test reads the list.
class FakeNotifications final : public Notifications {
 public:
  struct Notice {
    std::string title, body;
    bool operator==(const Notice&) const = default;
  };

  Status show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    // A refused notice is not recorded, so shown() lists the successful ones alone.
    if (fail_with) return fail(*fail_with, FailureKind::Unavailable);
    shown_.push_back({title, body});
    return ok();
  }
  // Takes the same path as show(), so with a failure set the notice vanishes without a sign to the
  // caller.
  void post(const std::string& title, const std::string& body) override { (void)show(title, body); }

  std::vector<Notice> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }
  // The failure stays in force until this is called again with none.
  void set_failure(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    fail_with = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> fail_with;
  std::vector<Notice> shown_;
};

}  // namespace vt::platform
