#include "desktop/shell/tray/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"

namespace vt::shell {
std::optional<webshell::TrayImage> default_window_icon(const webshell::PageSet& pages) {
  const webshell::PageEntry* entry = webshell::find_exact(pages, "/logo.png");
  if (!entry) return std::nullopt;
  auto bytes = webshell::decode_page(*entry);
  if (!bytes) return std::nullopt;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<webshell::TrayImage> image;
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    int width = gdk_pixbuf_get_width(pixbuf);
    int height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    webshell::TrayImage out;
    out.width = width;
    out.height = height;
    out.rgba.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      for (int x = 0; x < width; ++x) {
        const guchar* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
        out.rgba.insert(out.rgba.end(), {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : guchar(255)});
      }
    }
    image = std::move(out);
  }
  g_object_unref(loader);
  return image;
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
