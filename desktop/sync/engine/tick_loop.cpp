/*
 * Drives the engine from one counter: each pass of the loop is a tick, and the flags raised by
 * other threads are taken with exchange, so a request is used up once. A poll's outcome goes to
 * one of two helpers, which keep the failure count, the log, the notice and the status in step.
 * The quota and the local pass come after the poll because they depend on its result.
 */
#include "desktop/sync/engine/tick_loop.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/sync/tables/file_index.h"

namespace vt::sync {
namespace {

bool engine_paused() { return PAUSED.load() || AUTO_PAUSE_REASON.get().has_value(); }

void poll_succeeded(EngineStatus& status, const Clock& clock) {
  // Taking and clearing the count is one step. A count of 2 is cleared silently; from 3 on the
  // user had been told of the loss, so the return is logged.
  if (SERVER_FAILURES.exchange(0) >= kOfflineNoticeAfter)
    core::log_line(core::LogLevel::Ok, core::tr("Связь с сервером восстановлена"), clock);
  // The next loss of the connection is told at once, not an hour after the last one.
  core::notice_board().forget("offline");
  // Read before the lock, so the status mutex is not held while the index is asked.
  const std::uint64_t files = file_index_size();
  const std::string now = core::local_time_of_day(clock.wall_now());
  std::lock_guard lock(status.mutex);
  status.record.state = "idle";
  status.record.error.reset();
  status.record.files = files;
  status.record.last_sync = now;
}

void poll_failed(EngineStatus& status, const Clock& clock, const std::string& message) {
  core::log_line(core::LogLevel::Error, message, clock);
  // fetch_add returns the old value, so the test holds when it was 2, at the third failure, and
  // not at the fourth.
  if (SERVER_FAILURES.fetch_add(1) == kOfflineNoticeAfter - 1) {
    core::notify_once("offline", core::tr("Нет связи с сервером CDN"),
                      core::tr("Изменения в папке подождут, приложение подключится само, когда связь появится."));
  }
  set_engine_state(status, "error", message);
}

}  // namespace

void run_tick_loop(const TickSteps& steps, EngineStatus& status, const StopSignal& stop, Sleeper& sleeper,
                   const Clock& clock) {
  for (std::uint64_t i = 0; !stop.stop_requested(); ++i) {
    // Comes before the pause check, so a paused engine obeys it too.
    if (CURSOR_RESET.exchange(false)) steps.drop_cursor();

    // A paused engine still makes the first full listing of its account.
    if (engine_paused() && file_index_size() > 0) {
      {
        std::lock_guard lock(status.mutex);
        status.record.state = "paused";
      }
      sleeper.sleep_for(kTick, &stop);
      continue;
    }

    // Cleared before the poll, so a wake raised while it runs counts for the next tick.
    const bool woken = WAKE.exchange(false);
    if (woken || i % kPollEveryTicks == 0) {
      if (file_index_size() == 0) set_engine_state(status, "syncing", std::nullopt);
      Status polled = ok();
      {
        ActivityScope checking("check", core::tr("Проверяю изменения на сервере"), 0);
        polled = steps.poll();
      }
      if (polled) {
        poll_succeeded(status, clock);
      } else if (polled.error().kind == FailureKind::Cancelled) {
        break;  // stopped between two pages: not the service's fault
      } else {
        poll_failed(status, clock, polled.error().message);
      }
    }

    // Cleared even when failures then forbid the reading, so the request is dropped, not kept.
    const bool refresh = QUOTA_REFRESH.exchange(false);
    if ((refresh || i % kQuotaEveryTicks == 0) && SERVER_FAILURES.load() == 0) steps.read_quota();

    if (i % kLocalPassEveryTicks == 0 && file_index_size() > 0) steps.local_pass();

    // Skips a last sleep when a step raised the stop.
    if (stop.stop_requested()) break;
    sleeper.sleep_for(kTick, &stop);
  }
}

}  // namespace vt::sync
