/*
 * Checks the monitor choice and the pixel conversion with tables of cases worked out by hand,
 * needing no display server. The first table pairs points with the rectangle that must be chosen
 * among three separate ones. The second pairs the bytes of one pixel with its RGBA value, and each
 * case is converted as a small padded picture.
 */
#include <gtest/gtest.h>

#include "platform/screen_capture.h"

namespace vt::platform {
namespace {

TEST(MonitorForPoint, TakesTheMonitorUnderThePointElseTheNearest) {
  const ScreenRect left{0, 0, 600, 1024}, right{700, 0, 580, 500}, above{-200, -300, 200, 300};
  const ScreenRect monitors[] = {left, right, above};
  struct Case {
    int x, y;
    ScreenRect expected;
  };
  // For (650,100) the left monitor is 51 columns away and the right one 50, so the right wins. For
  // (690,900) the left is 91 away, while the right is 10 across and 401 down.
  const Case cases[] = {
      {0, 0, left},       {599, 1023, left}, {600, 0, left},     // one past the edge: nearest
      {700, 499, right},  {650, 100, right},  {690, 900, left},  // between and below
      {-1, -1, above},    {-200, -300, above}, {5000, 10, right},
  };
  for (const auto& c : cases) {
    auto chosen = monitor_for_point(monitors, c.x, c.y);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, c.expected) << c.x << "," << c.y;
  }
  EXPECT_FALSE(monitor_for_point({}, 0, 0));
}

TEST(ConvertToRgba, ReadsEachLayoutByItsMasks) {
  struct Case {
    const char* name;
    PixelLayout layout;
    std::vector<std::uint8_t> pixel;  // one pixel as the server sends it
    std::vector<std::uint8_t> rgba;
  };
  // In "555 mid" the bytes form 0x4210, which puts 16 in each five-bit channel; repeating 10000
  // and keeping the top eight bits gives 10000100, or 0x84.
  const Case cases[] = {
      {"32 LSB", {4, false, 0xff0000, 0xff00, 0xff}, {0x30, 0x20, 0x10, 0x00}, {0x10, 0x20, 0x30, 255}},
      {"32 MSB", {4, true, 0xff0000, 0xff00, 0xff}, {0x00, 0x10, 0x20, 0x30}, {0x10, 0x20, 0x30, 255}},
      {"32 BGR", {4, false, 0xff, 0xff00, 0xff0000}, {0x10, 0x20, 0x30, 0x99}, {0x10, 0x20, 0x30, 255}},
      {"24 LSB", {3, false, 0xff0000, 0xff00, 0xff}, {0x03, 0x02, 0x01}, {0x01, 0x02, 0x03, 255}},
      {"565 white", {2, false, 0xf800, 0x07e0, 0x1f}, {0xff, 0xff}, {255, 255, 255, 255}},
      {"565 red", {2, false, 0xf800, 0x07e0, 0x1f}, {0x00, 0xf8}, {255, 0, 0, 255}},
      {"565 green", {2, true, 0xf800, 0x07e0, 0x1f}, {0x07, 0xe0}, {0, 255, 0, 255}},
      {"555 mid", {2, false, 0x7c00, 0x03e0, 0x1f}, {0x10, 0x42}, {0x84, 0x84, 0x84, 255}},
  };
  for (const auto& c : cases) {
    // Two rows of two pixels with padding at the end of each row, as servers send them.
    const std::size_t stride = c.pixel.size() * 2 + 3;
    // The filler 0xEE differs from the pixels' bytes, so a conversion that ignored the stride
    // would read it into the second row and fail.
    std::vector<std::uint8_t> rows(stride * 2, 0xEE);
    for (int r = 0; r < 2; ++r)
      for (int p = 0; p < 2; ++p) std::copy(c.pixel.begin(), c.pixel.end(), rows.begin() + r * stride + p * c.pixel.size());
    std::vector<std::uint8_t> out(16, 0);
    convert_to_rgba(c.layout, rows.data(), stride, 2, 2, out.data());
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + i * 4, out.begin() + i * 4 + 4), c.rgba) << c.name << " " << i;
    }
  }
}

}  // namespace
}  // namespace vt::platform
