/*
 * Turns a text into a QR code with libqrencode and draws it as SVG. The canvas function opens the
 * document and leaves a path's "d" attribute open; qr_svg appends one square per dark module,
 * closes the markup and cuts off the XML declaration.
 */
#include "desktop/shell/qr/qr_svg.h"

#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vt::shell {
namespace {

constexpr int kQuietZone = 4;
constexpr int kMinPicture = 240;

// The library allocates the code, so it must be released with QRcode_free.
struct FreeCode {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::string qr_svg_canvas(std::uint32_t width, std::uint32_t height) {
  const std::string w = std::to_string(width);
  const std::string h = std::to_string(height);
  return "<?xml version=\"1.0\" standalone=\"yes\"?>"
         "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + h +
         "\" viewBox=\"0 0 " + w + " " + h + "\" shape-rendering=\"crispEdges\">"
         "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>"
         "<path fill=\"#000000\" d=\"";
}

Result<std::string> qr_svg(std::string_view text) {
  // The encoder reports its reason through errno; clearing it keeps an older error out of the
  // message.
  errno = 0;
  // Version 0 asks for the smallest that holds the data; a text without NUL bytes may also be
  // split into numeric and alphanumeric runs, which can only make the code smaller.
  std::unique_ptr<QRcode, FreeCode> code;
  // The string call stops at the first NUL, so such texts go by length instead.
  if (text.find('\0') == std::string_view::npos) {
    std::string copy(text);
    code.reset(QRcode_encodeString(copy.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
  } else {
    code.reset(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                                 QR_ECLEVEL_M));
  }
  if (!code) {
    int error = errno ? errno : EINVAL;
    return fail(std::strerror(error));
  }
  const int modules = code->width;
  const int n = modules + 2 * kQuietZone;
  // Rounds up: 29 modules give (29 + 239) / 29 = 9, a picture of 261 pixels.
  const int s = std::max(1, (n + kMinPicture - 1) / n);
  const auto picture = static_cast<std::uint32_t>(n * s);
  std::string out = qr_svg_canvas(picture, picture);
  const std::string step = std::to_string(s);
  for (int r = 0; r < modules; ++r) {
    for (int c = 0; c < modules; ++c) {
      // The lowest bit of a module's byte says whether it is dark.
      if (!(code->data[r * modules + c] & 1)) continue;
      const std::string x = std::to_string((c + kQuietZone) * s);
      const std::string y = std::to_string((r + kQuietZone) * s);
      out += "M" + x + " " + y + "h" + step + "v" + step + "H" + x + "V" + y;
    }
  }
  out += "\"/></svg>";
  auto start = out.find("<svg");
  return start == std::string::npos ? out : out.substr(start);
}

}  // namespace vt::shell
