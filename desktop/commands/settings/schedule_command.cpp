/*
 * Saves the speed window, applies the resulting limits at once and answers whether the window
 * covers the present local hour.
 */
#include "desktop/commands/settings/schedule_command.h"

#include <algorithm>

#include "desktop/core/settings/settings.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"

namespace vt::commands {

bool schedule_active(const core::Settings& settings, int hour) {
  const int from = settings.schedule_from;
  const int to = settings.schedule_to;
  if (!settings.schedule_on || from == to) return false;
  // From 9 to 23 covers hour 9 but not 23. From 22 to 6 takes the second form: 23 and 5 are
  // inside, 6 is not. A window that ends at midnight has `to` 0, so 9 to 0 covers 9 through 23.
  return from < to ? (from <= hour && hour < to) : (hour >= from || hour < to);
}

Result<bool> save_schedule(core::App& app, const PageServices& services, const ScheduleRequest& request) {
  auto saved = core::update_settings(app.folders, [&request](core::Settings& s) -> Status {
    s.schedule_on = request.on;
    // An hour of 30 is stored as 23. If both hours exceed 22 they become equal, and the window is
    // then never active.
    s.schedule_from = std::min<std::uint8_t>(request.from, 23);
    s.schedule_to = std::min<std::uint8_t>(request.to, 23);
    s.schedule_upload_kbps = request.upload_kbps;
    s.schedule_download_kbps = request.download_kbps;
    return ok();
  });
  if (!saved) return saved.error();
  sync::apply_bandwidth_schedule(*saved, *app.clock, services.zone());
  return schedule_active(*saved, sync::local_hour(app.clock->wall_now(), services.zone()));
}

}  // namespace vt::commands
