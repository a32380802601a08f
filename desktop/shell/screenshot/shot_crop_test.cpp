/*
 * Tests the way of a stored screenshot to the page and to the upload: the clamping of the area,
 * the cut itself, and the store as the "shot" scheme serves it. The pictures are painted so that a
 * pixel tells its own position, which lets a crop be checked without a reference image.
 */
#include "desktop/shell/screenshot/shot_crop.h"

#include <gtest/gtest.h>

#include "desktop/shell/screenshot/shot_scheme.h"
#include "platform/png_codec.h"

namespace vt::shell {
namespace {

TEST(ClampShotArea, KeepsTheAreaInsideThePicture) {
  struct Case {
    ShotArea asked;
    ShotArea clamped;
  };
  const std::uint32_t W = 40, H = 30;
  // The last case asks for the largest value everywhere: the start lands on 39,29, which leaves
  // one column and one row, and no sum wraps round.
  const Case cases[] = {
      {{0, 0, 40, 30}, {0, 0, 40, 30}},
      {{5, 6, 10, 11}, {5, 6, 10, 11}},
      {{W + 5, 0, 0, 0}, {39, 0, 1, 1}},          // beyond the right edge, empty sides count as 1
      {{0, H + 9, 3, 0}, {0, 29, 3, 1}},
      {{30, 20, 100, 100}, {30, 20, 10, 10}},     // cut at the right and bottom
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {39, 29, 1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_shot_area(c.asked, W, H), c.clamped) << c.asked.x << "," << c.asked.y << " " << c.asked.w << "x"
                                                         << c.asked.h;
  }
  // A picture without pixels is the exception to the smallest size of 1: no room is left, so the
  // area stays empty.
  EXPECT_EQ(clamp_shot_area({3, 3, 3, 3}, 0, 0), (ShotArea{0, 0, 0, 0}));
}

// Red holds the column and green the row, so both sides must be at most 256 for the values to stay
// distinct.
LastShot painted_shot(std::uint32_t w, std::uint32_t h) {
  LastShot shot;
  shot.width = w;
  shot.height = h;
  shot.rgba.resize(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = shot.rgba.data() + (std::size_t(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  shot.png = *platform::encode_png(w, h, shot.rgba);
  return shot;
}

TEST(CropShot, TheWholePictureIsTheStoredPngAndAPartIsExactlyItsPixels) {
  const LastShot shot = painted_shot(40, 30);
  // crop_shot takes its picture by value; `shot` is const, so it is copied for the call and stays
  // whole for the later ones.
  auto whole = crop_shot(shot, {0, 0, 40, 30});
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, shot.png);

  struct Case {
    ShotArea asked;
    ShotArea cut;
  };
  // The second and third areas reach past the picture, so they check that the cut follows the
  // clamped area: 30,25 with 99 × 99 leaves 10 × 5 pixels.
  const Case cases[] = {{{5, 6, 10, 11}, {5, 6, 10, 11}}, {{45, 0, 0, 0}, {39, 0, 1, 1}}, {{30, 25, 99, 99}, {30, 25, 10, 5}}};
  for (const auto& c : cases) {
    auto part = crop_shot(shot, c.asked);
    ASSERT_TRUE(part) << part.error().message;
    auto pixels = platform::decode_png_rgba(std::string(part->begin(), part->end()));
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->width, c.cut.w);
    ASSERT_EQ(pixels->height, c.cut.h);
    for (std::uint32_t y = 0; y < c.cut.h; ++y)
      for (std::uint32_t x = 0; x < c.cut.w; ++x) {
        const std::uint8_t* p = pixels->rgba.data() + (std::size_t(y) * c.cut.w + x) * 4;
        // A pixel of the part must carry its place in the full picture: the first one of the area
        // at 5,6 has red 5 and green 6.
        ASSERT_EQ(p[0], c.cut.x + x);
        ASSERT_EQ(p[1], c.cut.y + y);
      }
  }
  auto none = crop_shot(std::nullopt, {0, 0, 1, 1});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no shot");
}

TEST(LastShotStore, TakeEmptiesItAndTheSchemeAnswersNothingThen) {
  const LastShot shot = painted_shot(2, 2);
  store_last_shot(shot);
  // Serving copies the PNG and leaves the shot in place, which is why the first take below still
  // finds it.
  webshell::SchemeResource served = shot_protocol();
  EXPECT_EQ(served.bytes, std::string(shot.png.begin(), shot.png.end()));
  EXPECT_EQ(served.content_type, "image/png");
  const std::vector<std::pair<std::string, std::string>> headers = {{"Cache-Control", "no-store"},
                                                                    {"Access-Control-Allow-Origin", "*"}};
  EXPECT_EQ(served.headers, headers);
  EXPECT_TRUE(take_last_shot());
  EXPECT_FALSE(take_last_shot());
  EXPECT_TRUE(shot_protocol().bytes.empty());
}

}  // namespace
}  // namespace vt::shell
