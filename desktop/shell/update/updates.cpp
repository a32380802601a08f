#include "desktop/shell/update/updates.h"

#include <ctime>

namespace vt::shell {

std::string check_time_text(WallTime at) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m %H:%M", &local);
  return text;
}

Status update_check(core::App& app) {
  std::string checked = check_time_text(app.clock->wall_now());
  std::lock_guard lock(app.state.update_mutex);
  app.state.update.checked = std::move(checked);
  app.state.update.available.reset();
  app.state.update.error.reset();
  return ok();
}

Status update_install(core::App&) {
  // No check can find an update yet, so there is never one to install.
  return ok();
}

}  // namespace vt::shell
