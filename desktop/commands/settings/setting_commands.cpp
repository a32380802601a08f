/*
 * Stores single settings and passes each on to the part of the program that uses it. The usual
 * path is to check that the needed callback is connected, save through the settings helper, then
 * push the value from the saved record into a flag, the routing or the engine. A failed save
 * therefore leaves the running program unchanged. The two hotkey commands turn this round: they
 * register the combinations inside the settings update, and a refusal stops the save.
 */
#include "desktop/commands/settings/setting_commands.h"

#include <algorithm>

#include "desktop/commands/page_services/text_rules.h"
#include "desktop/commands/settings/hotkeys.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"
#include "desktop/service/host/host_routing.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"
#include "desktop/sync/tables/engine_flags.h"
#include "desktop/upload/prepare_upload/strip_meta.h"

namespace vt::commands {
namespace {

using core::Settings;

// Changes the record through the update helper; nothing else happens when it fails.
Result<Settings> change(core::App& app, const std::function<void(Settings&)>& edit) {
  // The edit cannot fail, so an error from here comes from the update helper itself.
  return core::update_settings(app.folders, [&edit](Settings& settings) -> Status {
    edit(settings);
    return ok();
  });
}

}  // namespace

Status set_strip_meta(core::App& app, bool on) {
  auto saved = change(app, [on](Settings& s) { s.strip_meta = on; });
  if (!saved) return saved.error();
  // The running program reads this flag, not the file, so without the store the choice would not
  // reach it from here.
  upload::STRIP_META_ON.store(saved->strip_meta);
  return ok();
}

Status set_notifications(core::App& app, bool enabled) {
  auto saved = change(app, [enabled](Settings& s) { s.notifications = enabled; });
  if (!saved) return saved.error();
  core::NOTIFICATIONS_ON.store(saved->notifications);
  return ok();
}

Status set_copy_after(core::App& app, bool enabled) {
  auto saved = change(app, [enabled](Settings& s) { s.copy_after_upload = enabled; });
  if (!saved) return saved.error();
  core::COPY_AFTER_UPLOAD.store(saved->copy_after_upload);
  return ok();
}

Status set_direct_upload(core::App& app, bool on) {
  auto saved = change(app, [on](Settings& s) { s.direct_upload = on; });
  if (!saved) return saved.error();
  // Hands the saved choice to the shared routing object, so the switch does not wait for a
  // restart.
  service::upload_routing().set_direct_upload_on(saved->direct_upload);
  return ok();
}

// Nothing is pushed to the running program here: the saved record is the whole effect.
Status set_shot_quick(core::App& app, bool on) {
  auto saved = change(app, [on](Settings& s) { s.shot_quick = on; });
  if (!saved) return saved.error();
  return ok();
}

Status set_auto_update(core::App& app, bool enabled) {
  auto saved = change(app, [enabled](Settings& s) { s.auto_update = enabled; });
  if (!saved) return saved.error();
  return ok();
}

Status set_auto_pause_settings(core::App& app, const PageServices& services, bool metered, bool battery) {
  // Tested before the save, so that no choice is stored which could not be put in force now.
  if (!services.auto_pause_recheck) return not_connected(tr("проверка автоматической паузы"));
  auto saved = change(app, [metered, battery](Settings& s) {
    s.pause_metered = metered;
    s.pause_battery = battery;
  });
  if (!saved) return saved.error();
  // Runs after the save, so a check that reads the stored settings sees both new values.
  services.auto_pause_recheck();
  return ok();
}

Result<std::vector<std::string>> set_exclude(core::App& app, const PageServices& services,
                                             const std::vector<std::string>& patterns) {
  if (!services.engine.apply_exclude_patterns) return not_connected(tr("исключения из синхронизации"));
  std::vector<std::string> cleaned;
  // Trims each pattern and drops the blank ones, keeping order and duplicates: {" *.tmp ", "  ",
  // "*.bak"} becomes {"*.tmp", "*.bak"}.
  for (const auto& pattern : patterns) {
    std::string trimmed = trim_unicode_space(pattern);
    if (!trimmed.empty()) cleaned.push_back(std::move(trimmed));
  }
  auto saved = change(app, [&cleaned](Settings& s) { s.exclude = cleaned; });
  if (!saved) return saved.error();
  services.engine.apply_exclude_patterns(saved->exclude);
  // Raised once the new patterns are applied, so the woken engine does not start its round with
  // the old ones.
  sync::WAKE.store(true, std::memory_order_release);
  // The page gets the cleaned list as stored, which may be shorter than the one it sent.
  return saved->exclude;
}

Status set_delete_guard(core::App& app, const PageServices& services, std::uint32_t limit) {
  if (!services.engine.set_delete_guard_limit) return not_connected(tr("защита от массового удаления"));
  auto saved = change(app, [limit](Settings& s) { s.delete_guard = limit; });
  if (!saved) return saved.error();
  // Takes the limit as given, with no clamping; zero is passed on like any other number.
  services.engine.set_delete_guard_limit(saved->delete_guard);
  return ok();
}

Status set_upload_limit(core::App& app, const PageServices& services, std::uint64_t kbps) {
  auto saved = change(app, [kbps](Settings& s) { s.upload_limit_kbps = kbps; });
  if (!saved) return saved.error();
  // The limit is not set directly: the schedule decides between the ordinary limits and those of
  // its window, so it is worked out again from the whole saved record.
  sync::apply_bandwidth_schedule(*saved, *app.clock, services.zone());
  return ok();
}

Status set_download_limit(core::App& app, const PageServices& services, std::uint64_t kbps) {
  auto saved = change(app, [kbps](Settings& s) { s.download_limit_kbps = kbps; });
  if (!saved) return saved.error();
  sync::apply_bandwidth_schedule(*saved, *app.clock, services.zone());
  return ok();
}

Status set_signed_ttl(core::App& app, std::uint64_t seconds) {
  constexpr std::uint64_t kHour = 3600, kThirtyDays = 2592000;
  // Keeps the lifetime between one hour and thirty days: 60 is stored as 3600, and 5000000 as
  // 2592000.
  const std::uint64_t stored = std::clamp(seconds, kHour, kThirtyDays);
  auto saved = change(app, [stored](Settings& s) { s.signed_ttl = stored; });
  if (!saved) return saved.error();
  return ok();
}

Status set_free_after(core::App& app, const PageServices& services, std::uint32_t days) {
  // Both callbacks are required up front, since the second is needed after the save, when it is
  // too late to refuse.
  if (!services.engine.exchange_free_after_days || !services.engine.request_free_space_pass) {
    return not_connected(tr("освобождение места"));
  }
  const std::uint32_t stored = std::min<std::uint32_t>(days, 365);
  auto saved = change(app, [stored](Settings& s) { s.free_after_days = stored; });
  if (!saved) return saved.error();
  // The exchange returns the former number of days, so a pass is requested only on a change. With
  // 30 in force, a request for 400 is stored as 365 and starts a pass; sending 400 again finds 365
  // and does not.
  if (services.engine.exchange_free_after_days(saved->free_after_days) != saved->free_after_days) {
    services.engine.request_free_space_pass();
  }
  return ok();
}

Status set_shot_settings(core::App& app, const PageServices& services, const std::string& hotkey,
                         const std::string& domain, const std::string& subfolder) {
  // The domain is just trimmed, so a blank one is stored as an empty string, while the subfolder
  // goes through clean_subfolder.
  const std::string trimmed_domain = trim_unicode_space(domain);
  const std::string cleaned_subfolder = clean_subfolder(subfolder);
  // The combination is registered beside the clipboard one as stored at this moment, under the
  // settings lock, so nothing is saved unless the service took it.
  auto saved = core::update_settings(app.folders, [&](Settings& s) -> Status {
    // register_hotkeys replaces both combinations, so the stored clipboard one has to be passed
    // along or it would be dropped. Its failure counts too: either combination can stop the save.
    if (auto registered = register_hotkeys(services.shortcuts, hotkey, s.clip_hotkey); !registered) {
      return registered;
    }
    s.shot_hotkey = hotkey;
    s.shot_domain = trimmed_domain;
    s.shot_subfolder = cleaned_subfolder;
    return ok();
  });
  if (!saved) return saved.error();
  return ok();
}

Status set_clip_settings(core::App& app, const PageServices& services, const std::string& hotkey,
                         const std::string& subfolder) {
  const std::string cleaned_subfolder = clean_subfolder(subfolder);
  auto saved = core::update_settings(app.folders, [&](Settings& s) -> Status {
    // The mirror of the screenshot command: the stored screenshot combination goes first, so a
    // clipboard one that equals it is refused as taken and the old setting stays in the file.
    if (auto registered = register_hotkeys(services.shortcuts, s.shot_hotkey, hotkey); !registered) {
      return registered;
    }
    // Stored as typed, spaces included, because registration took it in exactly this form.
    s.clip_hotkey = hotkey;
    s.clip_sub = cleaned_subfolder;
    return ok();
  });
  if (!saved) return saved.error();
  return ok();
}

}  // namespace vt::commands
