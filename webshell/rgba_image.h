// An image as straight RGBA pixels, rows from the top: what window icons and tray icons take.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::webshell {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width × height × 4 bytes
};

}  // namespace vt::webshell
