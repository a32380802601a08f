// The tray popup "traymenu": a small undecorated window next to the icon, opened by a right
// click, placed by the page's own measure (tray_fit), hidden when an action is chosen, on
// Escape or when it loses focus. Also what its four page commands do.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/app.h"
#include "webshell/shell.h"
#include "webshell/tray.h"

namespace vt::shell {

// The shell's windows as the popup uses them (main thread).
class TrayWindows {
 public:
  virtual ~TrayWindows() = default;
  virtual bool exists(const std::string& label) = 0;
  virtual Status create(const webshell::WindowRecord& record) = 0;
  virtual Result<bool> visible(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status focus(const std::string& label) = 0;
  virtual Status set_position(const std::string& label, webshell::Position physical) = 0;
  virtual Status set_size(const std::string& label, webshell::Size physical) = 0;
  virtual std::vector<webshell::Monitor> monitors() = 0;
  virtual Result<webshell::Monitor> current_monitor(const std::string& label) = 0;
};

// The shell itself behind that interface.
std::unique_ptr<TrayWindows> shell_tray_windows(webshell::Shell& shell);

// What the popup's actions reach beyond the application handle. A member left empty makes
// its action write "Не встроено: …" to the activity log at level "error".
struct TrayActions {
  std::function<Status()> open_folder;            // the active sync folder in the file manager
  std::function<Status(bool paused)> set_paused;  // the pause switch
  std::function<void()> start_screenshot;         // a capture, after a short delay, off this thread
  std::function<void()> schedule_send_window;     // the send window with no files
  std::function<void()> quit;                     // the orderly end of the client
};

struct TrayPopup {
  core::App& app;
  TrayWindows& windows;
  TrayActions actions;
};

// A point in physical screen pixels.
struct TrayPoint {
  double x = 0;
  double y = 0;
};

// The right click's point, kept for tray_fit; never cleared.
void set_tray_click_pos(TrayPoint point);
std::optional<TrayPoint> tray_click_pos();
void reset_tray_click_pos();  // tests

// The popup window's record: 280 × 320, fixed size, undecorated with a shadow, on top, no
// taskbar entry, created hidden by the program.
webshell::WindowRecord tray_window_record();

// Button-up events only. Left: the main window. Right, unless the popup was hidden less than
// 300 ms ago (that click is the one that hid it): keeps the point and emits "tray-open" to the
// popup, or creates it (its page opens itself at load); a failed creation is logged.
void on_tray_click(TrayPopup& popup, const Clock& clock, const webshell::TrayEvent& event);

// Where the popup goes: its size in physical pixels (the CSS size times the scale, rounded up)
// next to the click point, to the left of it when it would pass the work area's right edge,
// above it unless that passes the top, and kept inside the work area. Conversions saturate
// and NaN counts as 0. Without a monitor the area is 1,048,576 square at scale 1.
webshell::Rect place_tray_popup(TrayPoint click, const std::optional<webshell::Monitor>& monitor, double width,
                                double height);

// The popup's model: status, kind, account, actions, accounts (only with two or more), footer.
nlohmann::ordered_json tray_info(core::App& app);

// Sizes, places, shows and focuses `label` next to the last right click; nothing before one.
void tray_fit(TrayPopup& popup, const std::string& label, double width, double height);

// Hides `label`, noting when when it was visible.
void hide_tray_window(TrayPopup& popup, const Clock& clock, const std::string& label);

// Hides `label`, then does the action `id`.
void tray_do(TrayPopup& popup, const std::string& label, const std::string& id);

// The main window, on its about page.
void show_about(core::App& app);

}  // namespace vt::shell
