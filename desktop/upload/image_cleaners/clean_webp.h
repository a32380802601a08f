// Removal of metadata from a WebP file: its "EXIF" and "XMP " chunks go, and the extended
// header stops announcing them; the image chunks stay byte for byte.
#pragma once

#include <optional>

#include "desktop/upload/image_cleaners/image_bytes.h"

namespace vt::upload {

// The file rebuilt without "EXIF" and "XMP " chunks and with a RIFF size that matches it; an
// unchanged copy when it holds neither; none when the data is not a WebP file. A chunk that
// claims more than remains is kept as far as it goes.
std::optional<Bytes> strip_webp_metadata(ByteView data);

}  // namespace vt::upload
