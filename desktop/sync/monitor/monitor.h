// The monitor: a thread of its own, apart from the engine, that every 15 s applies the speed
// schedule (every other pass) and checks whether sync should pause by itself: while the
// internet connection is metered and `pause_metered` is on, or while the computer runs on
// battery and `pause_battery` is on. It publishes why in AUTO_PAUSE_REASON, which the
// engine's pause gate reads beside PAUSED, and raises WAKE when the pause ends. It runs
// whether or not an account is signed in; the reason waits for the next engine.
//
// The program's start-up makes one with start_monitor() and keeps the owner for its whole
// run; the settings command that saves `pause_metered` or `pause_battery` calls the
// owner's recheck() so that the change holds at once rather than at the next pass.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "base/stop_signal.h"
#include "desktop/core/app/app.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"
#include "platform/network_cost.h"
#include "platform/power_status.h"

namespace vt::sync {

inline constexpr std::chrono::seconds kMonitorInterval{15};

// What the monitor asks and tells. The clock and the sleeper are the application's.
struct MonitorServices {
  std::shared_ptr<platform::NetworkInformation> network;  // none: never metered
  std::shared_ptr<platform::PowerStatus> power;           // none: never on battery
  const TimeZone* zone = &system_time_zone();
  // Runs after every check, outside every lock, so the tray shows a pause or its end.
  // Empty by default: until start-up sets it to the tray's refresh, a check refreshes no
  // tray, and the tray shows the change only when something else refreshes it.
  std::function<void()> tray_refresh;
};

// NetworkManager on the system bus, the kernel's power supplies, the system's time zone; the
// tray refresh is left for start-up to set.
MonitorServices system_monitor_services();

// Whether the internet connection counts as metered: a Fixed or Variable cost, else roaming,
// else over its data limit. No internet profile, or any failure to ask, is not metered.
bool connection_is_metered(platform::NetworkInformation& network);

// Whether the computer runs on battery: the AC line is offline and a system battery is known
// to be there. Any failure to ask is not on battery.
bool runs_on_battery(platform::PowerStatus& power);

// One check: finds the reason (the metered connection first; the battery only when that
// gives none), and compares it with AUTO_PAUSE_REASON as one step under its lock: a new or
// different reason is stored and logged, the end of a pause is logged and raises WAKE. The
// questions to the system are asked before the lock is taken; the tray is refreshed after
// it is released, in every case.
void auto_pause_check(core::App& app, const MonitorServices& services, bool pause_metered, bool pause_battery);

// One check with freshly loaded settings; nothing when they cannot be loaded.
void auto_pause_recheck(core::App& app, const MonitorServices& services);

// Pass number `pass` of the monitor: loads the settings (a failure skips the pass), applies
// the schedule on even passes, then checks for a pause.
void monitor_pass(core::App& app, const MonitorServices& services, std::uint64_t pass);

// The monitor thread's body: passes 0, 1, 2, ... with a sleep of kMonitorInterval on the
// app's sleeper after each, until `stop` is raised.
void monitor_thread_main(core::App& app, const MonitorServices& services, const StopSignal* stop);

// The owner of the monitor thread and of the short re-check threads. Destroying it stops
// the monitor at its next sleep and joins every thread it started. `app` outlives it.
class Monitor {
 public:
  Monitor(core::App& app, MonitorServices services);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Runs auto_pause_recheck on a short thread of its own and returns at once.
  void recheck();

 private:
  struct Recheck {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  core::App& app_;
  const MonitorServices services_;
  StopSignal stop_;
  std::mutex rechecks_mutex_;
  std::list<Recheck> rechecks_;
  std::thread thread_;  // last: it starts once everything above is in place
};

std::unique_ptr<Monitor> start_monitor(core::App& app, MonitorServices services);

}  // namespace vt::sync
