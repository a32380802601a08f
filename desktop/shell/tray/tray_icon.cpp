#include "desktop/shell/tray/tray_icon.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "webshell/png_image.h"

namespace vt::shell {
std::optional<webshell::TrayImage> default_window_icon(const webshell::PageSet& pages) {
  return webshell::page_set_logo(pages);
}

Status create_tray_icon(core::App& app, webshell::Tray& tray, std::optional<webshell::TrayImage> image,
                        webshell::TrayHandler on_click) {
  webshell::TrayIconOptions options;
  options.image = std::move(image);
  options.tooltip = "Varnotek CDN";
  auto created = tray.create_icon("main", options, std::move(on_click));
  if (!created) return created;
  // At login the panel often starts after the program: the icon shows once it is up.
  if (!tray.notification_area_running()) {
    core::log_line(core::LogLevel::Warn,
                   core::tr("Область уведомлений ещё не запущена: значок появится, когда она запустится"),
                   *app.clock);
  }
  return ok();
}

}  // namespace vt::shell
