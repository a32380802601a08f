/*
 * Brings the client up in a fixed order: window, data folder, language, tray icon, settings flags,
 * copier and notifier, version record, background work, hotkeys, and finally the verbs of this
 * launch. A failure to create the window or the tray icon is returned at once and ends the
 * sequence; later failures do not stop the start. Optional services may be left empty and are then
 * skipped.
 */
#include "desktop/core/lib/launch/setup_hook.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/log/notify.h"
#include "desktop/core/settings/settings.h"

namespace vt::core {
namespace {

// Calling an empty std::function throws, so unset services are passed over here.
template <class F, class... Args>
void call_if_set(const F& function, Args&&... args) {
  if (function) function(std::forward<Args>(args)...);
}

// The notice after an update (or a downgrade): the running version is written down whenever it
// differs from the recorded one; the notice only when a version had been recorded before.
void record_running_version(App& app, Settings settings, const std::string& running) {
  std::optional<std::string> previous = settings.last_version;
  // An empty optional never equals a string, so a first start goes on to save the version and
  // returns after that without a notice. With "0.36.0" recorded and "0.37.0" running, it saves,
  // logs and notifies.
  if (previous == running) return;
  settings.last_version = running;
  (void)save_settings(app.folders, settings);
  if (!previous) return;
  log_line(LogLevel::Ok, tr("Приложение обновлено до версии {version}", {{"version", running}}), *app.clock);
  notify_once("updated", tr("Varnotek CDN обновлён"), tr("Установлена версия {version}.", {{"version", running}}));
}

}  // namespace

void show_main_window(App& app) { call_if_set(app.show_main); }

void emit_show_qr(App& app) {
  show_main_window(app);
  app.emit("main", "show-qr");
}

Status setup_app(App& app, const LaunchVerbs& launch, const SetupServices& services) {
  if (services.create_main_window) {
    if (auto created = services.create_main_window(); !created) return created;
  }
  if (services.app_data_dir) {
    if (auto folder = services.app_data_dir()) set_data_dir(std::move(*folder));
  }

  auto for_language = load_settings(app.folders);
  // Set before the tray icon and the notices, whose texts may be translated. Without readable
  // settings the resolver gets an empty string.
  set_current_language(resolve_language(for_language ? for_language->language : std::string()));

  if (!launch.start_hidden) show_main_window(app);

  if (services.create_tray_icon) {
    if (auto created = services.create_tray_icon(); !created) return created;
  }

  auto settings = load_settings(app.folders);
  NOTIFICATIONS_ON = settings ? settings->notifications : true;
  COPY_AFTER_UPLOAD = settings ? settings->copy_after_upload : false;
  // Uploads read these without the settings file; an account switch copies them again.
  if (settings && app.apply_account_settings) app.apply_account_settings(*settings);

  // The copier keeps a reference to app, so app must outlive it. The clipboard function is looked
  // up at each copy, and an unset one counts as a failed copy.
  install_copier([&app](const std::string& text) { return app.write_clipboard && bool(app.write_clipboard(text)); });
  if (app.notifications) notice_board().install_notifier(notify_callback(*app.notifications));

  // Comes after the notification flag and the notifier are in place, because it may show a notice.
  if (settings) record_running_version(app, *settings, services.running_version);

  call_if_set(services.sync_start);
  if (!services.packaged) call_if_set(services.start_update_worker);
  call_if_set(services.start_tray_refresh);
  call_if_set(services.start_monitor);

  if (auto for_hotkeys = load_settings(app.folders); for_hotkeys && services.register_hotkeys) {
    if (auto registered = services.register_hotkeys(for_hotkeys->shot_hotkey, for_hotkeys->clip_hotkey); !registered) {
      // A refused hotkey costs a warning in the log, not the start.
      log_line(LogLevel::Warn, registered.error().message, *app.clock);
    }
  }
  call_if_set(services.shell_menu_register);

  if (launch.link) call_if_set(services.verbs.spawn_copy_links, *launch.link);
  if (launch.upload) call_if_set(services.verbs.send_from_args, *launch.upload);
  if (launch.qr) call_if_set(services.verbs.request_qr, *launch.qr);
  // Just stored, with no event: no page exists yet to hear one.
  if (launch.open) set_pending_open(*launch.open);
  return ok();
}

}  // namespace vt::core
