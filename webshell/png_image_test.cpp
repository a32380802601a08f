/*
 * Tests the PNG decoder with tiny images encoded on the spot by gdk-pixbuf, and with bytes that
 * must be refused.
 */
#include "webshell/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <string>

#include "pages/webshell_test_pages.h"

namespace vt::webshell {
namespace {

// A 2 × 2 PNG of the given pixels (3 or 4 channels), as gdk-pixbuf writes it.
std::string png_of(std::vector<uint8_t> pixels, bool alpha) {
  const int channels = alpha ? 4 : 3;
  // The pixbuf borrows the vector's memory without copying, so pixels must outlive it. The stride
  // is exact, 8 bytes with alpha and 6 without.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, alpha, 8, 2, 2, 2 * channels,
                                               nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

TEST(PngImage, DecodesRowsFromTheTopAndMakesPixelsWithoutAlphaOpaque) {
  // The first pixel has alpha 0 yet must keep 1, 2, 3: colours are not multiplied by alpha.
  const std::vector<uint8_t> rgba = {1, 2, 3, 0, 4, 5, 6, 128, 7, 8, 9, 255, 10, 11, 12, 64};
  auto with_alpha = decode_png(png_of(rgba, true));
  ASSERT_TRUE(with_alpha);
  EXPECT_EQ(with_alpha->width, 2);
  EXPECT_EQ(with_alpha->height, 2);
  EXPECT_EQ(with_alpha->rgba, rgba);

  auto opaque = decode_png(png_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false));
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->rgba, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

TEST(PngImage, WhatIsNoPngGivesNothing) {
  const std::string whole = png_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false);
  // Empty input, a wrong signature, and a PNG cut in half, whose start is valid but whose data
  // ends early.
  for (const std::string& bytes : {std::string(), std::string("GIF89a not a png"), whole.substr(0, whole.size() / 2)}) {
    EXPECT_FALSE(decode_png(bytes)) << bytes.size();
  }
  EXPECT_FALSE(page_set_logo(pages::webshell_test_pages())) << "that page set has no logo";
}

}  // namespace
}  // namespace vt::webshell
