/*
 * Runs the checks over time: a loop of passes loads the settings, applies the bandwidth schedule
 * on even passes and looks for a pause, then sleeps until the next pass or the stop signal.
 * Monitor owns that thread and a mutex-guarded list of short re-check threads. Both kinds use its
 * app and services, so the destructor joins them all before those members go.
 */
#include "desktop/sync/monitor/monitor.h"

#include "desktop/core/settings/settings.h"

namespace vt::sync {

MonitorServices system_monitor_services() {
  MonitorServices services;
  services.network = platform::make_network_manager_information();
  services.power = platform::make_sysfs_power_status();
  return services;
}

void monitor_pass(core::App& app, const MonitorServices& services, std::uint64_t pass) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;  // a passing fault of the file: the next pass tries again
  // Pass 0 is even, so the schedule applies as soon as the monitor starts.
  if (pass % 2 == 0) {
    apply_bandwidth_schedule(*settings, *app.clock, services.zone ? *services.zone : system_time_zone());
  }
  auto_pause_check(app, services, settings->pause_metered, settings->pause_battery);
}

void monitor_thread_main(core::App& app, const MonitorServices& services, const StopSignal* stop) {
  for (std::uint64_t pass = 0;; ++pass) {
    monitor_pass(app, services, pass);
    if (!app.sleeper->sleep_for(kMonitorInterval, stop)) return;
  }
}

Monitor::Monitor(core::App& app, MonitorServices services)
    : app_(app), services_(std::move(services)), thread_([this] { monitor_thread_main(app_, services_, &stop_); }) {}

Monitor::~Monitor() {
  // This has to precede the join, because the loop ends only when a sleep reports the stop.
  stop_.request_stop();
  thread_.join();
  std::lock_guard lock(rechecks_mutex_);
  for (Recheck& recheck : rechecks_) recheck.thread.join();
}

void Monitor::recheck() {
  std::lock_guard lock(rechecks_mutex_);
  // Finished threads are joined here, so the list stays as short as the checks in flight.
  rechecks_.remove_if([](Recheck& recheck) {
    if (!recheck.done->load()) return false;
    recheck.thread.join();
    return true;
  });
  // Shared with the thread, so a later recheck() can see that it has finished without blocking in
  // join.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, done] {
    auto_pause_recheck(app_, services_);
    done->store(true);
  });
  rechecks_.push_back(Recheck{std::move(thread), std::move(done)});
}

std::unique_ptr<Monitor> start_monitor(core::App& app, MonitorServices services) {
  return std::make_unique<Monitor>(app, std::move(services));
}

}  // namespace vt::sync
