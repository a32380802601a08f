// PNG files decoded into RGBA pixels, for the icons the shell gives its windows and the tray.
#pragma once

#include <optional>
#include <string_view>

#include "webshell/page_set.h"
#include "webshell/rgba_image.h"

namespace vt::webshell {

// Nothing when the bytes are not a PNG that decodes to 8-bit RGB or RGBA; pixels without an
// alpha channel are opaque.
std::optional<RgbaImage> decode_png(std::string_view bytes);

// The page set's "/logo.png" decoded; nothing when it is missing or does not decode.
std::optional<RgbaImage> page_set_logo(const PageSet& pages);

}  // namespace vt::webshell
