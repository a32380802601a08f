// The area the overlay's page chose, cut out of the stored screenshot. A selection of the whole
// picture sends the PNG made at capture time, byte for byte; only a real crop encodes again.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "desktop/shell/screenshot/last_shot.h"

namespace vt::shell {

struct ShotArea {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const ShotArea&) const = default;
};

// Inside a `width` × `height` picture: the start moved to the last column or row when beyond
// it, an empty side counted as 1, the size cut at the right and bottom edges.
ShotArea clamp_shot_area(ShotArea area, std::uint32_t width, std::uint32_t height);

// The PNG of the area; "no shot" (the page's overlay outlived its picture) or the encoder's
// text on failure.
Result<std::vector<std::uint8_t>> crop_shot(std::optional<LastShot> shot, ShotArea area);

}  // namespace vt::shell
