// Desktop notifications of the user's session: a title and a body, shown by the session's
// notification service (libnotify on Linux). Neither call blocks for long on a service that
// is missing or hangs.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace vt::platform {

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Shows the notice, or gives the notification service's failure text.
  virtual Status show(const std::string& title, const std::string& body) = 0;
  // Shows the notice without waiting for the outcome, for callers that would drop it.
  virtual void post(const std::string& title, const std::string& body) = 0;
};

// libnotify on a worker thread of its own (one such object per process); `show` gives up
// waiting after `answer_within` (the notice may still appear later). The destructor drops
// notices still queued and joins the worker.
std::unique_ptr<Notifications> make_libnotify_notifications(
    std::chrono::milliseconds answer_within = std::chrono::seconds(5));

}  // namespace vt::platform
