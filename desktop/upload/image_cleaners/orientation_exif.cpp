#include "desktop/upload/image_cleaners/orientation_exif.h"

namespace vt::upload {

std::array<std::uint8_t, kOrientationExifSize> build_orientation_exif(std::uint16_t orientation) {
  const auto high = static_cast<std::uint8_t>(orientation >> 8);
  const auto low = static_cast<std::uint8_t>(orientation);
  return {
      0xFF, 0xE1,                          // APP1
      0x00, 0x22,                          // segment length 34, counting itself
      'E', 'x', 'i', 'f', 0x00, 0x00,      // Exif header
      'M', 'M', 0x00, 0x2A,                // big-endian TIFF
      0x00, 0x00, 0x00, 0x08,              // first IFD right after the TIFF header
      0x00, 0x01,                          // one entry
      0x01, 0x12, 0x00, 0x03,              // Orientation, SHORT
      0x00, 0x00, 0x00, 0x01,              // one value
      high, low, 0x00, 0x00,               // the value, left-aligned in its field
      0x00, 0x00, 0x00, 0x00,              // no next IFD
  };
}

}  // namespace vt::upload
