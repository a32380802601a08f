/*
 * Gathers the stored settings, the state of the running program and two derived values into one
 * JSON object for the pages. Settings are loaded anew at each call, and a failed load ends it
 * before anything else is asked. The schedule is judged by the app's clock, while the upload route
 * comes from the process-wide routing object and its own clock.
 */
#include "desktop/commands/about/app_info.h"

#include "base/build_settings.h"
#include "desktop/commands/page_services/text_rules.h"
#include "desktop/commands/settings/autostart_command.h"
#include "desktop/commands/settings/schedule_command.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"

namespace vt::commands {

std::string upload_route(std::string_view server, bool direct_upload_on, bool fallback_open) {
  // The switch is tested first, so with direct uploads off neither the server nor an open window
  // matters.
  if (!direct_upload_on) return "api";
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  // Only `server` is trimmed, so the built-in base must itself end without "/" to match.
  if (!eq_ignore_ascii_case(server, build::kApiBase)) return "api";
  return fallback_open ? "fallback" : "direct";
}

Result<nlohmann::ordered_json> app_info(core::App& app, const PageServices& services) {
  auto loaded = core::load_settings(app.folders);
  if (!loaded) return loaded.error();
  const core::Settings& s = *loaded;

  // The hour is the local one in the zone the services give, taken from the app's clock.
  const bool active = schedule_active(s, sync::local_hour(app.clock->wall_now(), services.zone()));
  // The process-wide routing keeps its window on the system clock.
  service::UploadRouting& routing = service::upload_routing();
  const auto until = routing.fallback_until();
  // The window is closed at its very end: with an end of 100 it is open at 99 and closed at 100.
  // No stored end means no window.
  const bool fallback_open = until && system_clock().steady_now() < *until;
  const std::string route = upload_route(s.server, routing.direct_upload_on(), fallback_open);

  // Members keep the order in which they are added, so moving a line changes the order in the
  // output.
  nlohmann::ordered_json info;
  info["version"] = std::string(build::kVersion);
  info["store"] = core::IS_PACKAGED;
  // Asked of the autostart service at each call, not read from the settings.
  info["autostart"] = autostart_enabled(services.autostart);
  info["auto_update"] = s.auto_update;
  info["notifications"] = s.notifications;
  info["copy_after_upload"] = s.copy_after_upload;
  info["exclude"] = s.exclude;
  info["delete_guard"] = s.delete_guard;
  info["upload_limit_kbps"] = s.upload_limit_kbps;
  info["download_limit_kbps"] = s.download_limit_kbps;
  info["signed_ttl"] = s.signed_ttl;
  info["free_after_days"] = s.free_after_days;
  info["paused"] = s.paused;
  info["sync_folder"] = s.sync_folder;
  info["server"] = s.server;
  info["schedule_on"] = s.schedule_on;
  info["schedule_from"] = s.schedule_from;
  info["schedule_to"] = s.schedule_to;
  info["schedule_upload_kbps"] = s.schedule_upload_kbps;
  info["schedule_download_kbps"] = s.schedule_download_kbps;
  info["schedule_active"] = active;
  info["shot_hotkey"] = s.shot_hotkey;
  info["shot_domain"] = s.shot_domain;
  info["shot_subfolder"] = s.shot_subfolder;
  info["shot_quick"] = s.shot_quick;
  info["strip_meta"] = s.strip_meta;
  info["pause_metered"] = s.pause_metered;
  info["pause_battery"] = s.pause_battery;
  info["direct_upload"] = s.direct_upload;
  info["upload_route"] = route;
  info["clip_hotkey"] = s.clip_hotkey;
  info["clip_sub"] = s.clip_sub;
  return info;
}

}  // namespace vt::commands
