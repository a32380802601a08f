/*
 * Limits a requested area to the picture and cuts it out row by row.
 */
#include "desktop/shell/screenshot/shot_crop.h"

#include <algorithm>
#include <cstring>

#include "platform/png_codec.h"

namespace vt::shell {

ShotArea clamp_shot_area(ShotArea area, std::uint32_t width, std::uint32_t height) {
  // A side of 0 is kept apart because 0 - 1 would wrap to the largest unsigned value.
  const std::uint32_t last_column = width == 0 ? 0 : width - 1;
  const std::uint32_t last_row = height == 0 ? 0 : height - 1;
  ShotArea out;
  out.x = std::min(area.x, last_column);
  out.y = std::min(area.y, last_row);
  // Compared with the room left, not as x + w, which could overflow: x 30 and w 100 in a width of
  // 40 give 10.
  out.w = std::min(area.w == 0 ? 1u : area.w, width - out.x);
  out.h = std::min(area.h == 0 ? 1u : area.h, height - out.y);
  return out;
}

Result<std::vector<std::uint8_t>> crop_shot(std::optional<LastShot> shot, ShotArea area) {
  if (!shot) return fail("no shot");
  const ShotArea a = clamp_shot_area(area, shot->width, shot->height);
  if (a.x == 0 && a.y == 0 && a.w == shot->width && a.h == shot->height) return std::move(shot->png);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(a.w) * a.h * 4);
  const std::size_t row_bytes = static_cast<std::size_t>(a.w) * 4;
  for (std::uint32_t r = 0; r < a.h; ++r) {
    // Widened before multiplying so that large pictures don't overflow 32 bits. In a width of 40,
    // an area at 5,6 starts at byte (6 × 40 + 5) × 4 = 980.
    const std::size_t from = (static_cast<std::size_t>(a.y + r) * shot->width + a.x) * 4;
    std::memcpy(pixels.data() + r * row_bytes, shot->rgba.data() + from, row_bytes);
  }
  // The full picture is freed before the encoder needs memory of its own.
  shot.reset();
  return platform::encode_png(a.w, a.h, pixels);
}

}  // namespace vt::shell
