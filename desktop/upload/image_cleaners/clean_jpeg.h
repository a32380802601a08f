// Removal of metadata from a JPEG file. The header segments that carry camera, location,
// text and timestamp data are dropped; the JFIF header, colour profile, Adobe segment, tables
// and frame stay; the photo's rotation survives as a minimal Exif block. The compressed image
// data is copied untouched. Pictures that phones append after the first image (further views,
// depth and gain maps), each with its own Exif block, are cleaned the same way.
#pragma once

#include <optional>

#include "desktop/upload/image_cleaners/image_bytes.h"

namespace vt::upload {

// The cleaned file; none when the data is not a JPEG file or its header segments are cut
// short or malformed.
std::optional<Bytes> strip_jpeg_metadata(ByteView data);

}  // namespace vt::upload
