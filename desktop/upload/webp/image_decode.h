// The decoders behind the WebP copies: PNG (libpng), JPEG (libjpeg-turbo) and BMP (gdk-pixbuf),
// each giving upright 8-bit RGB or RGBA pixels. The header's size is read first: a picture
// whose sides fall outside the caller's bound is never decoded.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vt::upload {

enum class ImageKind { Png, Jpeg, Bmp, Other, Unknown };

// The kind the first bytes show; Unknown when they match no image signature known here.
ImageKind sniff_image(const std::vector<std::uint8_t>& bytes);

struct DecodedImage {
  int width = 0;
  int height = 0;
  int channels = 3;  // 3 RGB or 4 RGBA
  std::vector<std::uint8_t> pixels;  // rows top to bottom, upright
};
struct TooLarge {};        // a side outside 1..max_side: not decoded
struct DecodeFailed {
  std::string message;
};
using Decoded = std::variant<DecodedImage, TooLarge, DecodeFailed>;

// `kind` is Png, Jpeg or Bmp. An allocation that fails is a DecodeFailed, never a crash.
Decoded decode_image(const std::vector<std::uint8_t>& bytes, ImageKind kind, int max_side);

// The Exif orientation (1..8) in TIFF data; 1 when it has none or cannot be read.
int exif_orientation(const std::uint8_t* tiff, std::size_t size);

// Turns the pixels as Exif orientation `orientation` asks, so that they stand upright.
DecodedImage apply_orientation(DecodedImage image, int orientation);

}  // namespace vt::upload
