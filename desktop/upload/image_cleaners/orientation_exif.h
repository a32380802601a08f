// The smallest Exif block that still tells viewers how to turn a photo: a big-endian APP1
// segment holding only the Orientation tag. The JPEG cleaner puts it back in place of the
// camera's own Exif so that cleaned photos keep their rotation.
#pragma once

#include <array>
#include <cstdint>

namespace vt::upload {

inline constexpr std::size_t kOrientationExifSize = 36;

// The whole APP1 segment, marker included, for an orientation value (1 to 8).
std::array<std::uint8_t, kOrientationExifSize> build_orientation_exif(std::uint16_t orientation);

}  // namespace vt::upload
