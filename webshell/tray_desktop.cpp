// The tray on whichever notification area runs: StatusNotifierItems while a watcher reports a
// host, else GtkStatusIcon on XEmbed. Only one front shows the icons at a time, since hosts
// that also proxy XEmbed icons would otherwise show each one twice.
#include "base/translate.h"
#include "webshell/tray.h"
#include "webshell/tray_fronts.h"

namespace vt::webshell {
namespace {

class DesktopTray final : public Tray {
 public:
  DesktopTray(std::string app_id, std::string title) {
    sni_ = make_sni_tray(std::move(app_id), std::move(title), [this](bool shown) { xembed_->set_shown(!shown); });
  }

  Status create_icon(const std::string& id, const TrayIconOptions& options, TrayHandler handler) override {
    if (auto made = xembed_->create_icon(id, options, handler); !made) return made;
    // Without a session bus the XEmbed icon is all there is.
    (void)sni_->create_icon(id, options, std::move(handler));
    return ok();
  }
  bool notification_area_running() override {
    return sni_->shown_by_host() || xembed_->notification_area_running();
  }
  Status set_tooltip(const std::string& id, const std::string& tooltip) override {
    (void)sni_->set_tooltip(id, tooltip);
    return xembed_->set_tooltip(id, tooltip);
  }
  Status set_image(const std::string& id, const TrayImage& image) override {
    (void)sni_->set_image(id, image);
    return xembed_->set_image(id, image);
  }
  Status remove_icon(const std::string& id) override {
    (void)sni_->remove_icon(id);
    return xembed_->remove_icon(id);
  }
  Result<TrayArea> icon_area(const std::string& id) override {
    if (sni_->shown_by_host()) return sni_->icon_area(id);
    return xembed_->icon_area(id);
  }

 private:
  // Declared first so that it goes last: the item front's callback reaches it.
  std::unique_ptr<XembedTray> xembed_ = make_xembed_tray();
  std::unique_ptr<SniTray> sni_;
};

}  // namespace

std::unique_ptr<Tray> make_desktop_tray(std::string app_id, std::string title) {
  return std::make_unique<DesktopTray>(std::move(app_id), std::move(title));
}

}  // namespace vt::webshell
