/*
 * Puts the icon "main" into the notification area and shows the main window when the left button
 * is released over it. The click handler keeps a reference to the application and reads its clock
 * at each event, so the application must outlive the icon and have its clock set.
 */
#include "desktop/shell/tray/tray_icon.h"

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "webshell/png_image.h"

namespace vt::shell {
namespace {

constexpr auto kClickAfterHide = std::chrono::milliseconds(300);

}  // namespace

std::optional<webshell::TrayImage> default_window_icon(const webshell::PageSet& pages) {
  return webshell::page_set_logo(pages);
}

void on_tray_click(core::App& app, const Clock& clock, const webshell::TrayEvent& event) {
  if (event.state != webshell::TrayButtonState::Up || event.button != webshell::TrayButton::Left) return;
  // Ignores a click that comes less than 300 ms after the popup hid: at 299 ms it is dropped, at
  // 300 ms it counts. With no hide noted, nothing is held back.
  if (auto hidden = core::tray_hidden_at(); hidden && clock.steady_now() - *hidden < kClickAfterHide) return;
  if (app.show_main) app.show_main();
}

Status create_tray_icon(core::App& app, webshell::Tray& tray, std::optional<webshell::TrayImage> image) {
  webshell::TrayIconOptions options;
  options.image = std::move(image);
  options.tooltip = "Varnotek CDN";
  auto created = tray.create_icon("main", options, [&app](const std::string&, const webshell::TrayEvent& event) {
    on_tray_click(app, *app.clock, event);
  });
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
