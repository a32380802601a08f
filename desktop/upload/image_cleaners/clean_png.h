// Removal of metadata from a PNG file: the Exif, text and time chunks go, every other chunk
// stays byte for byte (its CRC untouched), so the picture decodes exactly as before.
#pragma once

#include <optional>

#include "desktop/upload/image_cleaners/image_bytes.h"

namespace vt::upload {

// The file without its "eXIf", "iTXt", "zTXt", "tEXt" and "tIME" chunks, ending with the
// "IEND" chunk; none when the data is not a PNG file or a chunk runs past the end.
std::optional<Bytes> strip_png_metadata(ByteView data);

}  // namespace vt::upload
