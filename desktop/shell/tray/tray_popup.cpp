/*
 * Runs the tray popup from click to action. A right click stores its point and either tells the
 * existing popup to open or creates it hidden; tray_fit then uses that point and the measured size
 * to place and show it. tray_info builds the entries, and their ids come back to tray_do, which
 * hides the popup before acting. The time of that hide is kept in the launch state, where the next
 * right click reads it so as not to reopen a popup it has just closed.
 */
#include "desktop/shell/tray/tray_popup.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/tray/tray_status.h"
#include "desktop/sync/accounts_switch/accounts_switch.h"
#include "desktop/sync/tables/engine_flags.h"

namespace vt::shell {
namespace {

using Json = nlohmann::ordered_json;
using core::tr;

constexpr auto kClickAfterHide = std::chrono::milliseconds(300);
constexpr char kPopup[] = "traymenu";

// Guards the point below. Readers get a copy, so the lock is never held while windows are moved.
std::mutex TRAY_CLICK_POS_MUTEX;
std::optional<TrayPoint> TRAY_CLICK_POS;

// Converting a double outside the 32-bit range is undefined, so the limits are tested first. NaN
// fails every comparison and needs its own test. Other values lose their fraction towards zero.
std::int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The right and bottom edges are outside, so a point on the border of two monitors belongs to one
// of them: with a 1920 wide screen at 0, x = 1919.5 is inside and x = 1920 is on the neighbour.
// The sums are made in double, so they cannot overflow.
bool contains(const webshell::Rect& area, TrayPoint point) {
  return point.x >= area.position.x && point.y >= area.position.y &&
         point.x < static_cast<double>(area.position.x) + area.size.width &&
         point.y < static_cast<double>(area.position.y) + area.size.height;
}

Json item(const std::string& id, const std::string& label, const std::string& icon, bool current = false) {
  Json entry;
  entry["id"] = id;
  entry["label"] = label;
  entry["icon"] = icon;
  entry["current"] = current;
  return entry;
}

// An account without a name is shown by its sync folder.
std::string account_label(const core::Account& account) {
  return account.name.empty() ? account.sync_folder : account.name;
}

void not_built(core::App& app, const std::string& what) {
  core::log_line(core::LogLevel::Error, tr("Не встроено: {what}", {{"what", what}}), *app.clock);
}

}  // namespace

void set_tray_click_pos(TrayPoint point) {
  std::lock_guard lock(TRAY_CLICK_POS_MUTEX);
  TRAY_CLICK_POS = point;
}

std::optional<TrayPoint> tray_click_pos() {
  std::lock_guard lock(TRAY_CLICK_POS_MUTEX);
  return TRAY_CLICK_POS;
}

void reset_tray_click_pos() {
  std::lock_guard lock(TRAY_CLICK_POS_MUTEX);
  TRAY_CLICK_POS.reset();
}

webshell::WindowRecord tray_window_record() {
  webshell::WindowRecord record;
  record.label = kPopup;
  record.page = "tray.html";
  record.title = "Varnotek CDN";
  record.inner_size = {280, 320};
  record.centred = false;
  record.decorations = false;
  record.shadow = true;
  record.resizable = false;
  record.maximizable = false;
  record.always_on_top = true;
  record.skip_taskbar = true;
  // Created hidden because its place is not known yet; tray_fit shows it once the size has been
  // measured.
  record.visible = false;
  record.create_at_start = false;
  return record;
}

void on_tray_click(TrayPopup& popup, const Clock& clock, const webshell::TrayEvent& event) {
  if (event.state != webshell::TrayButtonState::Up) return;
  // Handled before the check for a recent hide, so a left click is never held back by it.
  if (event.button == webshell::TrayButton::Left) {
    if (popup.app.show_main) popup.app.show_main();
    return;
  }
  if (event.button != webshell::TrayButton::Right) return;
  // A click on the icon while the popup is open first takes its focus away, which hides it;
  // the same click must leave it closed rather than open it again.
  if (auto hidden = core::tray_hidden_at()) {
    const auto elapsed = clock.steady_now() - *hidden;
    // Returns before the point is stored, so the ignored click leaves the last one in place.
    if (elapsed < kClickAfterHide) return;
  }
  // Must come before the popup is told or created, because tray_fit does nothing without a point.
  set_tray_click_pos({event.x, event.y});
  if (popup.windows.exists(kPopup)) {
    popup.app.emit(kPopup, "tray-open");
    return;
  }
  if (auto created = popup.windows.create(tray_window_record()); !created) {
    core::log_line(core::LogLevel::Error, created.error().message, *popup.app.clock);
  }
}

webshell::Rect place_tray_popup(TrayPoint click, const std::optional<webshell::Monitor>& monitor, double width,
                                double height) {
  double scale = 1;
  // 64-bit, while each value put in fits 32 bits, so the sums and differences below cannot
  // overflow.
  std::int64_t left = 0, top = 0, area_width = 1'048'576, area_height = 1'048'576;
  if (monitor) {
    scale = monitor->scale;
    left = monitor->work_area.position.x;
    top = monitor->work_area.position.y;
    area_width = monitor->work_area.size.width;
    area_height = monitor->work_area.size.height;
  }
  // Rounded up so that the content is not cut off: 281 at scale 1.5 is 421.5 and becomes 422.
  const std::int64_t w = saturate(std::ceil(width * scale));
  const std::int64_t h = saturate(std::ceil(height * scale));
  std::int64_t px = saturate(std::round(click.x));
  std::int64_t py = saturate(std::round(click.y));

  const std::int64_t right = left + area_width;
  // With the right edge at 1920 and a width of 280, a click at 1900 would reach 2180, so the popup
  // starts at 1620.
  if (px + w > right) px -= w;
  // The inner max covers a popup wider than the work area: it is pinned to the left edge and runs
  // over on the right.
  const std::int64_t x = px < left ? left : std::min(px, std::max(left, right - w));

  if (py - h >= top) py -= h;  // above the point, as with the taskbar at the bottom
  // For a work area from 0 to 1040 and a height of 320, a click at 1060 in the taskbar gives 740
  // above, and this limit moves it up to 720. A click at y = 10 has no room above, so the popup
  // starts at 10 and opens downwards.
  const std::int64_t y = py < top ? top : std::min(py, std::max(top, top + area_height - h));

  return {{saturate(x), saturate(y)}, {saturate(w), saturate(h)}};
}

// Collects the popup's content afresh on each call. The id of an entry is what tray_do receives
// when it is chosen, so the two must change together. The pause entry keeps one id under both
// labels.
Json tray_info(core::App& app) {
  const TrayStatus status = tray_status(app);
  const bool paused = read_paused_setting(app);
  Json model;
  model["status"] = status.text;
  model["kind"] = status.level;
  std::string account;
  Json accounts = Json::array();
  // When the settings cannot be read, the account stays empty and the account list has no entries,
  // but the actions and the footer are still there.
  if (auto settings = core::load_settings(app.folders)) {
    for (const core::Account& a : settings->accounts) {
      if (a.id == settings->active) {
        account = account_label(a);
        break;
      }
    }
    if (settings->accounts.size() > 1) {
      for (const core::Account& a : settings->accounts) {
        // The active account is shown ticked under its plain name; the others are worded as an
        // offer to switch.
        if (a.id == settings->active) {
          accounts.push_back(item("acc:" + a.id, account_label(a), "check", true));
        } else {
          accounts.push_back(
              item("acc:" + a.id, tr("Переключиться на «{name}»", {{"name", account_label(a)}}), "user"));
        }
      }
    }
  }
  model["account"] = account;
  model["actions"] = Json::array({
      item("open", tr("Открыть Varnotek CDN"), "overview"),
      item("folder", tr("Открыть папку"), "folder"),
      item("now", tr("Проверить изменения"), "refresh"),
      paused ? item("pause", tr("Продолжить синхронизацию"), "play")
             : item("pause", tr("Приостановить синхронизацию"), "pause"),
      item("shot", tr("Сделать скриншот"), "camera"),
      item("upload", tr("Загрузить файлы…"), "upload"),
  });
  model["accounts"] = std::move(accounts);
  model["footer"] = Json::array({item("about", tr("О приложении"), "info"), item("quit", tr("Выход"), "power")});
  return model;
}

void tray_fit(TrayPopup& popup, const std::string& label, double width, double height) {
  const auto click = tray_click_pos();
  if (!click) return;
  std::optional<webshell::Monitor> monitor;
  for (const webshell::Monitor& m : popup.windows.monitors()) {
    // Compared with the whole monitor, not its work area: the icon usually sits in the taskbar,
    // which the work area leaves out.
    if (contains(m.area, *click)) {
      monitor = m;
      break;
    }
  }
  // The click may lie on no known monitor; then the one holding the window is used. If that fails
  // too, the placing works without a monitor.
  if (!monitor) {
    if (auto holding = popup.windows.current_monitor(label)) monitor = *holding;
  }
  // The window is moved and sized before it is shown, so it does not appear at its old place
  // first. Errors of these steps are ignored.
  const webshell::Rect place = place_tray_popup(*click, monitor, width, height);
  (void)popup.windows.set_position(label, place.position);
  (void)popup.windows.set_size(label, place.size);
  (void)popup.windows.show(label);
  (void)popup.windows.focus(label);
}

void hide_tray_window(TrayPopup& popup, const Clock& clock, const std::string& label) {
  // Noted only for a visible popup. Hiding one that is already hidden would otherwise start the
  // 300 ms pause again and swallow a real click.
  if (auto visible = popup.windows.visible(label); visible && *visible) core::set_tray_hidden_at(clock.steady_now());
  (void)popup.windows.hide(label);
}

void show_about(core::App& app) {
  if (app.show_main) app.show_main();
  app.emit("main", "navigate", "about");
}

// Runs the action behind an entry of tray_info; an unknown id does nothing more than hide the
// popup. For an account the four characters "acc:" are cut off, so "acc:7" switches to "7". That
// work goes to the runtime with a reference to the application, which must therefore outlive it.
void tray_do(TrayPopup& popup, const std::string& label, const std::string& id) {
  core::App& app = popup.app;
  const TrayActions& act = popup.actions;
  hide_tray_window(popup, *app.clock, label);
  if (id == "now") {
    // Only raises a flag and returns at once; no checking is done on this thread.
    sync::WAKE.store(true, std::memory_order_release);
  } else if (id == "open") {
    if (app.show_main) app.show_main();
  } else if (id == "folder") {
    if (!act.open_folder) return not_built(app, tr("Открыть папку"));
    (void)act.open_folder();
  } else if (id == "pause") {
    if (!act.set_paused) return not_built(app, tr("Приостановить синхронизацию"));
    // Reads the setting now instead of trusting the label shown, which may be out of date if the
    // pause was switched elsewhere while the popup was open.
    if (auto switched = act.set_paused(!read_paused_setting(app)); !switched) {
      core::log_line(core::LogLevel::Error, switched.error().message, *app.clock);
    }
  } else if (id == "shot") {
    if (!act.start_screenshot) return not_built(app, tr("Сделать скриншот"));
    act.start_screenshot();
  } else if (id == "upload") {
    if (!act.schedule_send_window) return not_built(app, tr("Загрузить файлы…"));
    act.schedule_send_window();
  } else if (id == "about") {
    show_about(app);
  } else if (id == "quit") {
    if (!act.quit) return not_built(app, tr("Выход"));
    act.quit();
  } else if (id.starts_with("acc:")) {
    // Stopping one engine and starting another waits on threads and the disk.
    app.runtime.spawn([&app, account = id.substr(4)] {
      (void)app.runtime.run_blocking([&app, &account] { sync::switch_account_thread(app, account); });
    });
  }
}

}  // namespace vt::shell
