// Tray icons as GtkStatusIcon on the XEmbed system tray: the one way on X11 to learn both
// buttons and the pointer position of a click (an indicator icon only offers a menu). GTK's
// tray icon watches the tray selection itself: an icon made while no notification area runs
// docks as soon as one announces itself, and again after a panel restarts.
#include <map>
#include <mutex>
#include <set>

#include "base/translate.h"
#include "webshell/main_loop_gtk.h"
#include "webshell/tray.h"
#include "webshell/tray_fronts.h"

// Xlib's macros (Status, None, ...) would rewrite names of ours: its headers come last.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#undef Status

// Turns tray calls into operations on one GtkStatusIcon per id, and GTK's button events into
// TrayEvents for the handler given at creation. Creating, removing and locating work on the widget
// at once, while tooltip and image changes check the id under a mutex and post a job to the main
// loop. For that the ids are kept twice: in the icon map of the main thread and in a locked set.
// One visibility flag covers present and later icons, so the whole front can step aside.
// Deprecation warnings are off because GTK 3 marks GtkStatusIcon as deprecated.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace vt::webshell {
namespace {

struct Icon {
  std::string id;
  GtkStatusIcon* widget = nullptr;
  TrayHandler handler;
};

// The icons, touched on the main thread only; jobs posted from other threads hold it weakly.
struct Icons {
  std::map<std::string, std::unique_ptr<Icon>> by_id;
};

// The caller owns the returned reference; null means the image was unusable or memory ran out.
GdkPixbuf* to_pixbuf(const TrayImage& image) {
  // The buffer must hold exactly width * height * 4 bytes, 1936 for a 22 by 22 image, or the row
  // copies below could read past its end. Widening to size_t first keeps the product from
  // overflowing int.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < image.height; ++y) {
    // Copied row by row because the pixbuf's rows may be padded: the source advances by width * 4
    // bytes, the target by its own stride.
    std::copy_n(image.rgba.data() + static_cast<size_t>(y) * image.width * 4,
                static_cast<size_t>(image.width) * 4, pixels + static_cast<ptrdiff_t>(y) * stride);
  }
  return pixbuf;
}

bool tray_host_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  // An X screen has its own tray selection, _NET_SYSTEM_TRAY_S0 for screen 0, which a running tray
  // owns; an owner of 0 means nobody does.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xdisplay));
  Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != 0;
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<Icon*>(data);
  if (!icon->handler) return TRUE;
  TrayEvent tray_event;
  switch (event->button) {
    case 1: tray_event.button = TrayButton::Left; break;
    case 2: tray_event.button = TrayButton::Middle; break;
    case 3: tray_event.button = TrayButton::Right; break;
    default: return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    tray_event.state = TrayButtonState::Down;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    tray_event.state = TrayButtonState::Up;
  } else if (event->type == GDK_2BUTTON_PRESS) {
    // GDK sends this after the second plain press, so a double click arrives as Down, Up, Down,
    // DoubleClick, Up.
    tray_event.state = TrayButtonState::DoubleClick;
  } else {
    return TRUE;
  }
  // GTK reports root coordinates in logical pixels; the popup is placed in physical ones.
  const int scale = event->window ? gdk_window_get_scale_factor(event->window) : 1;
  // At scale 2, a click at logical 350 is reported as 700.
  tray_event.x = event->x_root * scale;
  tray_event.y = event->y_root * scale;
  // A copy: the handler may remove the icon.
  TrayHandler handler = icon->handler;
  handler(icon->id, tray_event);
  return TRUE;
}

class GtkTray final : public XembedTray {
 public:
  ~GtkTray() override {
    for (auto& [id, icon] : icons_->by_id) destroy(*icon);
  }

  Status create_icon(const std::string& id, const TrayIconOptions& options,
                     TrayHandler handler) override {
    {
      std::lock_guard lock(ids_mutex_);
      // The insert both finds a duplicate and reserves the id, so a second call fails before a
      // widget is made.
      if (!ids_.insert(id).second) {
        return fail(tr("Значок {id} уже есть", {{"id", id}}), FailureKind::Refused);
      }
    }
    auto icon = std::make_unique<Icon>(Icon{id, gtk_status_icon_new(), std::move(handler)});
    if (options.image) apply_image(icon->widget, *options.image);
    gtk_status_icon_set_tooltip_text(icon->widget, options.tooltip.c_str());
    // The signals carry the bare Icon pointer. It stays the same when the unique_ptr moves into
    // the map, and destroy() disconnects by it.
    g_signal_connect(icon->widget, "button-press-event", G_CALLBACK(on_button), icon.get());
    g_signal_connect(icon->widget, "button-release-event", G_CALLBACK(on_button), icon.get());
    // An icon made while the other front is showing starts hidden.
    gtk_status_icon_set_visible(icon->widget, shown_ ? TRUE : FALSE);
    icons_->by_id[id] = std::move(icon);
    return ok();
  }

  void set_shown(bool shown) override {
    shown_ = shown;
    for (auto& [id, icon] : icons_->by_id) gtk_status_icon_set_visible(icon->widget, shown ? TRUE : FALSE);
  }

  bool notification_area_running() override { return tray_host_running(); }

  Status set_tooltip(const std::string& id, const std::string& tooltip) override {
    if (!known(id)) return missing(id);
    std::weak_ptr<Icons> weak = icons_;
    // The ok below says that the id was known at the call. If the icon is removed before the job
    // runs, find() gives null and the job does nothing.
    post_to_main_loop([weak, id, tooltip] {
      if (Icon* icon = find(weak, id)) gtk_status_icon_set_tooltip_text(icon->widget, tooltip.c_str());
    });
    return ok();
  }

  Status set_image(const std::string& id, const TrayImage& image) override {
    if (!known(id)) return missing(id);
    std::weak_ptr<Icons> weak = icons_;
    post_to_main_loop([weak, id, image] {
      if (Icon* icon = find(weak, id)) apply_image(icon->widget, image);
    });
    return ok();
  }

  Status remove_icon(const std::string& id) override {
    auto it = icons_->by_id.find(id);
    if (it == icons_->by_id.end()) return missing(id);
    destroy(*it->second);
    icons_->by_id.erase(it);
    std::lock_guard lock(ids_mutex_);
    ids_.erase(id);
    return ok();
  }

  Result<TrayArea> icon_area(const std::string& id) override {
    auto it = icons_->by_id.find(id);
    if (it == icons_->by_id.end()) return missing(id);
    GdkRectangle area{};
    // A hidden or not yet docked icon isn't embedded, so it has no area to report.
    if (!gtk_status_icon_is_embedded(it->second->widget) ||
        !gtk_status_icon_get_geometry(it->second->widget, nullptr, &area, nullptr)) {
      return fail(tr("Значок {id} ещё не показан", {{"id", id}}), FailureKind::Unavailable);
    }
    int scale = 1;
    if (GdkScreen* screen = gtk_status_icon_get_screen(it->second->widget)) {
      scale = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
    }
    // From logical to physical pixels, as for clicks: a width of 24 at scale 2 becomes 48.
    return TrayArea{area.x * scale, area.y * scale, area.width * scale, area.height * scale};
  }

 private:
  // The raw pointer is good for the current job, since the map changes on the main thread, where
  // the jobs run; it must not be kept for later.
  static Icon* find(const std::weak_ptr<Icons>& weak, const std::string& id) {
    auto icons = weak.lock();
    if (!icons) return nullptr;
    auto it = icons->by_id.find(id);
    return it == icons->by_id.end() ? nullptr : it->second.get();
  }

  static void apply_image(GtkStatusIcon* widget, const TrayImage& image) {
    // An unusable image leaves the widget's present one in place. The widget takes its own
    // reference, so ours is dropped.
    if (GdkPixbuf* pixbuf = to_pixbuf(image)) {
      gtk_status_icon_set_from_pixbuf(widget, pixbuf);
      g_object_unref(pixbuf);
    }
  }

  static void destroy(Icon& icon) {
    // The Icon is freed after this, so a later event must not reach on_button() with its address.
    g_signal_handlers_disconnect_by_data(icon.widget, &icon);
    gtk_status_icon_set_visible(icon.widget, FALSE);
    g_object_unref(icon.widget);
  }

  bool known(const std::string& id) {
    std::lock_guard lock(ids_mutex_);
    return ids_.count(id) != 0;
  }

  static Failure missing(const std::string& id) {
    return fail(tr("Значка {id} нет", {{"id", id}}), FailureKind::NotFound);
  }

  std::shared_ptr<Icons> icons_ = std::make_shared<Icons>();
  bool shown_ = true;
  std::mutex ids_mutex_;
  std::set<std::string> ids_;  // for callers on other threads
};

}  // namespace

std::unique_ptr<XembedTray> make_xembed_tray() { return std::make_unique<GtkTray>(); }

std::unique_ptr<Tray> make_gtk_tray() { return make_xembed_tray(); }

}  // namespace vt::webshell

G_GNUC_END_IGNORE_DEPRECATIONS
