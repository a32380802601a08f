// Icons in the desktop's notification area, identified by a text id ("main"), with an image, a
// tooltip, and the clicks on them reported with the button and the pointer's position in
// physical screen pixels (what a popup placed next to the click needs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "webshell/rgba_image.h"

namespace vt::webshell {

using TrayImage = RgbaImage;

enum class TrayButton { Left, Middle, Right };
enum class TrayButtonState { Down, Up, DoubleClick };

struct TrayEvent {
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
  double x = 0;  // physical screen pixels
  double y = 0;
};

using TrayHandler = std::function<void(const std::string& id, const TrayEvent& event)>;

struct TrayIconOptions {
  std::optional<TrayImage> image;
  std::string tooltip;
};

struct TrayArea {
  int x = 0, y = 0, width = 0, height = 0;  // physical screen pixels
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Main thread. Fails when the id is taken. Without a notification area the icon is made all
  // the same and shows once one starts (a panel that comes up after the program at login).
  virtual Status create_icon(const std::string& id, const TrayIconOptions& options,
                             TrayHandler handler) = 0;
  // Whether a notification area runs now. Main thread.
  virtual bool notification_area_running() = 0;
  // Any thread; the change is made on the main thread.
  virtual Status set_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual Status set_image(const std::string& id, const TrayImage& image) = 0;
  // Main thread.
  virtual Status remove_icon(const std::string& id) = 0;
  // Where the icon shows, once the notification area has taken it in. Main thread.
  virtual Result<TrayArea> icon_area(const std::string& id) = 0;
};

// Icons on the XEmbed system tray of the default X display (GtkStatusIcon).
std::unique_ptr<Tray> make_gtk_tray();

}  // namespace vt::webshell
