// QR codes of texts (links, as a rule) drawn as SVG markup that a page can place as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vt::shell {

// The text's UTF-8 bytes as a QR code at error correction level M in the smallest version that
// holds them, with a quiet zone of four modules, each module a square of the smallest whole size
// that makes the picture at least 240 pixels wide. The markup starts at "<svg". A text too long
// for any version fails with the encoder's own (untranslated) message.
Result<std::string> qr_svg(std::string_view text);

// The start of the document for a `width` x `height` picture: the XML declaration, the svg
// element, its white background and an opened path whose "d" the caller writes.
std::string qr_svg_canvas(std::uint32_t width, std::uint32_t height);

}  // namespace vt::shell
