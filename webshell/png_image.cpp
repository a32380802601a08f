/*
 * Decodes PNG bytes through gdk-pixbuf's loader into a tightly packed RGBA copy, and does the same
 * for a page set's logo. A failure at any step gives an empty result without a reason.
 */
#include "webshell/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>

namespace vt::webshell {

std::optional<RgbaImage> decode_png(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  // Naming the type makes the loader refuse other image formats that gdk-pixbuf could read.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closed even after a failed write, or the loader complains when it goes.
  loaded = gdk_pixbuf_loader_close(loader, nullptr) && loaded;
  // The loader owns this pixbuf, so the pixels are copied out before the loader is released.
  GdkPixbuf* pixbuf = loaded ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  std::optional<RgbaImage> image;
  if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 && gdk_pixbuf_get_colorspace(pixbuf) == GDK_COLORSPACE_RGB) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    // Rows may be padded: three RGB pixels fill 9 bytes while the stride can be 12, so rows are
    // found by stride, not width.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    RgbaImage out;
    out.width = width;
    out.height = height;
    // Widened before multiplying, so large dimensions do not overflow int.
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

std::optional<RgbaImage> page_set_logo(const PageSet& pages) {
  const PageEntry* entry = find_exact(pages, "/logo.png");
  if (!entry) return std::nullopt;
  auto bytes = decode_page(*entry);
  if (!bytes) return std::nullopt;
  return decode_png(*bytes);
}

}  // namespace vt::webshell
