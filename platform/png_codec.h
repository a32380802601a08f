// PNG pictures in memory (libpng): the screenshots and clipboard pictures are encoded once and
// never touch the disk.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::platform {

struct RgbaPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4 bytes, rows from the top
};

// 8-bit RGBA (colour type 6), not interlaced, compressed for speed: a 4K screenshot is encoded
// before its overlay can open. The failure carries the encoder's own text.
Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba);

// Any PNG (grey, palette, 16-bit, interlaced) as 8-bit RGBA; the failure carries the decoder's
// own text.
Result<RgbaPixels> decode_png_rgba(std::string_view bytes);

// At least 4 bytes beginning with the PNG signature's first four.
bool looks_like_png(std::string_view bytes);

}  // namespace vt::platform
