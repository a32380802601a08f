// libnotify talks to the notification service with synchronous D-Bus calls that may wait
// up to the bus time-out (25 s) when the service hangs, so every call runs on one worker
// thread and callers wait for it only a bounded time.
#include <libnotify/notify.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "base/build_settings.h"
#include "platform/notifications.h"

namespace vt::platform {
namespace {

// Notices queued behind a hanging service beyond this are refused rather than piled up.
constexpr std::size_t kMaxPending = 16;

struct Job {
  std::string title, body;
  std::optional<std::promise<Status>> outcome;
};

Status show_now(const std::string& title, const std::string& body) {
  if (!notify_is_initted()) {
    const std::string app_name(vt::build::kProductName);
    if (!notify_init(app_name.c_str()))
      return fail("Could not initialise the notification library", FailureKind::Unavailable);
  }
  NotifyNotification* notice = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(notice, &error);
  g_object_unref(notice);
  if (error) {
    std::string text = error->message ? error->message : "notification failed";
    g_error_free(error);
    return fail(std::move(text), FailureKind::Unavailable);
  }
  if (!shown) return fail("The notification was not shown", FailureKind::Unavailable);
  return ok();
}

class LibnotifyNotifications final : public Notifications {
 public:
  explicit LibnotifyNotifications(std::chrono::milliseconds answer_within)
      : answer_within_(answer_within), worker_([this] { run(); }) {}

  ~LibnotifyNotifications() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    worker_.join();
  }

  Status show(const std::string& title, const std::string& body) override {
    std::promise<Status> promise;
    std::future<Status> outcome = promise.get_future();
    if (!enqueue(Job{title, body, std::move(promise)}))
      return fail("Too many notifications are waiting for the notification service",
                  FailureKind::Unavailable);
    if (outcome.wait_for(answer_within_) != std::future_status::ready)
      return fail("The notification service did not answer", FailureKind::Unavailable);
    return outcome.get();
  }

  void post(const std::string& title, const std::string& body) override {
    enqueue(Job{title, body, std::nullopt});
  }

 private:
  bool enqueue(Job job) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ || jobs_.size() >= kMaxPending) return false;
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Status result = show_now(job.title, job.body);
      if (job.outcome) job.outcome->set_value(std::move(result));
    }
    // Notices still queued at shutdown are dropped, not shown behind a hanging service.
    std::lock_guard lock(mutex_);
    for (Job& job : jobs_)
      if (job.outcome) job.outcome->set_value(fail("The notification service was closed", FailureKind::Cancelled));
    jobs_.clear();
    if (notify_is_initted()) notify_uninit();
  }

  const std::chrono::milliseconds answer_within_;
  std::mutex mutex_;  // guards jobs_ and stopping_
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::thread worker_;  // last member: starts after the state it uses exists
};

}  // namespace

std::unique_ptr<Notifications> make_libnotify_notifications(std::chrono::milliseconds answer_within) {
  return std::make_unique<LibnotifyNotifications>(answer_within);
}

}  // namespace vt::platform
