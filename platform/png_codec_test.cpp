/*
 * Checks the codec by round trip, by its refusals and against pictures it did not write itself.
 * The encoder's output goes through the decoder and must give back the same pixels, with a few
 * header bytes checked directly. Other pixel formats are written by libpng in the test, so the
 * decoder's conversion to RGBA is tested apart from encode_png.
 */
#include "platform/png_codec.h"

#include <png.h>

#include <cstring>

#include <gtest/gtest.h>

namespace vt::platform {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PngCodec, EncodesRgbaThatDecodesToTheSamePixels) {
  const std::uint32_t w = 7, h = 3;
  std::vector<std::uint8_t> rgba(w * h * 4);
  // 37 is odd, so the 84 bytes are all different modulo 256; a swapped channel or a shifted row
  // cannot go unnoticed.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 37 + 11);
  auto png = encode_png(w, h, rgba);
  ASSERT_TRUE(png) << png.error().message;
  ASSERT_TRUE(looks_like_png(as_text(*png)));
  // Colour type 6 at 8 bits: the IHDR bytes right after width and height.
  EXPECT_EQ((*png)[24], 8);
  // The signature takes 8 bytes, the chunk length and type 8, and width and height 8, so the bit
  // depth is byte 24 and the colour type byte 25.
  EXPECT_EQ((*png)[25], 6);
  EXPECT_EQ((*png)[28], 0);  // not interlaced
  auto back = decode_png_rgba(as_text(*png));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->width, w);
  EXPECT_EQ(back->height, h);
  EXPECT_EQ(back->rgba, rgba);
}

TEST(PngCodec, RefusesSizesThatDoNotMatchTheBuffer) {
  std::vector<std::uint8_t> four(4, 0);
  EXPECT_FALSE(encode_png(0, 1, {}));
  // Two pixels need 8 bytes and the buffer has 4.
  EXPECT_FALSE(encode_png(2, 1, four));
  EXPECT_TRUE(encode_png(1, 1, four));
}

TEST(PngCodec, DecodesGreyAndGreyAlphaIntoRgba) {
  struct Case {
    png_uint_32 format;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> rgba;
  };
  const Case cases[] = {
      {PNG_FORMAT_GRAY, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {PNG_FORMAT_GA, {10, 20, 255, 0}, {10, 10, 10, 20, 255, 255, 255, 0}},
      {PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
  };
  for (const auto& c : cases) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = c.format;
    png_alloc_size_t size = 0;
    // This pass only measures the size; the next call writes the picture into a buffer of that
    // size.
    ASSERT_TRUE(png_image_write_get_memory_size(image, size, 0, c.pixels.data(), 0, nullptr));
    std::string bytes(size, '\0');
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, c.pixels.data(), 0, nullptr));
    bytes.resize(size);
    auto decoded = decode_png_rgba(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->rgba, c.rgba) << c.format;
  }
}

// The last input has the whole signature, so it gets past that check and fails on what follows it.
TEST(PngCodec, NonPngBytesFailWithTheDecodersText) {
  for (std::string bytes : {std::string(), std::string("\x89PN"), std::string("{\"png\":1}"),
                            std::string("\x89PNG\r\n\x1a\n broken")}) {
    auto decoded = decode_png_rgba(bytes);
    ASSERT_FALSE(decoded) << bytes;
    EXPECT_FALSE(decoded.error().message.empty());
  }
  EXPECT_FALSE(looks_like_png("\x89PN"));
  EXPECT_TRUE(looks_like_png("\x89PNG"));
}

}  // namespace
}  // namespace vt::platform
