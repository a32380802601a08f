/*
 * Decides whether sync should pause by itself and publishes the outcome. Two predicates turn the
 * system's answers into yes or no, auto_pause_check picks one reason text from them and compares
 * it with the shared AUTO_PAUSE_REASON, and auto_pause_recheck feeds that check from settings
 * loaded at that moment.
 */
#include <optional>
#include <string>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/sync/monitor/monitor.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::sync {

using platform::NetworkCostType;

bool connection_is_metered(platform::NetworkInformation& network) {
  auto cost = network.internet_connection_cost();
  // The outer test catches a failed query, the inner one an answer without an internet profile.
  if (!cost || !cost->has_value()) return false;
  const platform::ConnectionCost& profile = **cost;
  if (profile.network_cost_type == NetworkCostType::Fixed || profile.network_cost_type == NetworkCostType::Variable)
    return true;
  // A flag that could not be read settles the question as "not metered" at that point.
  if (!profile.roaming) return false;
  if (*profile.roaming) return true;
  return profile.over_data_limit.value_or(false);
}

bool runs_on_battery(platform::PowerStatus& power) {
  auto status = power.system_power_status();
  if (!status) return false;
  // The line status must be exactly offline, so an unknown one is not on battery. A flag of 0 with
  // the line offline does count as on battery.
  return status->ACLineStatus == platform::AC_LINE_OFFLINE &&
         status->BatteryFlag != platform::BATTERY_FLAG_NO_BATTERY &&
         status->BatteryFlag != platform::BATTERY_FLAG_UNKNOWN;
}

void auto_pause_check(core::App& app, const MonitorServices& services, bool pause_metered, bool pause_battery) {
  std::optional<std::string> reason;
  if (pause_metered && services.network && connection_is_metered(*services.network)) {
    reason = core::tr("лимитное подключение");
  }
  if (!reason && pause_battery && services.power && runs_on_battery(*services.power)) {
    reason = core::tr("работа от батареи");
  }
  {
    // One step, so that of a pass and a re-check running together only one logs a change.
    std::lock_guard lock(AUTO_PAUSE_REASON.mutex);
    std::optional<std::string>& stored = AUTO_PAUSE_REASON.reason;
    // The comparison is between translated texts, so a change of language during a pause stores
    // and logs the reason again.
    if (reason && reason != stored) {
      core::log_line(core::LogLevel::Info, core::tr("Синхронизация приостановлена: {reason}", {{"reason", *reason}}),
                     *app.clock);
      // The log line above still needs the text, so the move has to follow it.
      stored = std::move(reason);
    } else if (!reason && stored) {
      core::log_line(core::LogLevel::Info, core::tr("Синхронизация продолжена"), *app.clock);
      WAKE.store(true);
      stored.reset();
    }
  }
  if (services.tray_refresh) services.tray_refresh();
}

void auto_pause_recheck(core::App& app, const MonitorServices& services) {
  auto settings = core::load_settings(app.folders);
  if (!settings) return;
  auto_pause_check(app, services, settings->pause_metered, settings->pause_battery);
}

}  // namespace vt::sync
