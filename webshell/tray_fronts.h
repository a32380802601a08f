// The two fronts of the tray, as the desktop tray puts them together. Internal to webshell.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "webshell/tray.h"

namespace vt::webshell {

// GtkStatusIcon on XEmbed, which can step aside while another front shows the icons (hosts
// that proxy XEmbed icons would otherwise show each icon twice). Main thread.
class XembedTray : public Tray {
 public:
  virtual void set_shown(bool shown) = 0;
};
std::unique_ptr<XembedTray> make_xembed_tray();

// The icons as StatusNotifierItems on the session bus. `on_host` is called on the main thread
// whenever whether the items are shown by a host changes (a watcher with a host appears, goes,
// or its host restarts). Without a session bus it never shows anything and says so once.
class SniTray : public Tray {
 public:
  virtual bool shown_by_host() const = 0;
};
std::unique_ptr<SniTray> make_sni_tray(std::string app_id, std::string title, std::function<void(bool shown)> on_host);

}  // namespace vt::webshell
