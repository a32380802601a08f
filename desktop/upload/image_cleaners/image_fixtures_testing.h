// Real pictures for the cleaner tests, encoded and decoded by the system's own libraries
// (libpng, libjpeg-turbo, libwebp with its mux library), with the metadata that cameras and
// editors put around the image data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/upload/image_cleaners/exif_fixture_testing.h"

namespace vt::upload::testing {

struct Pixels {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 grey, 3 RGB, 4 RGBA
  Bytes samples;     // rows top to bottom, 8 bits a sample

  bool operator==(const Pixels&) const = default;
};

// A deterministic picture with gradients and noise, so that compressed data is not trivial.
Pixels test_picture(int width, int height, int channels, unsigned seed = 1);

struct PngText {
  enum Kind { Plain, Compressed, International } kind = Plain;
  std::string key;
  std::string text;
  bool after_image = false;  // written after the image data
};

struct PngFixture {
  Pixels pixels;
  bool interlaced = false;
  bool sixteen_bit = false;
  std::vector<PngText> texts;
  bool modified_time = false;
  std::optional<Bytes> exif_tiff;  // "eXIf"
};

Bytes encode_png(const PngFixture& fixture);
// Decoded to 16-bit samples where the file has them (as two bytes each, big-endian) so that
// no difference hides in a conversion; none when libpng refuses the data.
std::optional<Pixels> decode_png(const Bytes& data);

struct JpegMarker {
  int marker;  // 0xE1 for APP1, 0xFE for a comment, ...
  Bytes payload;
};

struct JpegFixture {
  Pixels pixels;
  bool jfif_header = true;
  bool progressive = false;
  unsigned restart_interval = 0;  // in MCU rows' worth of blocks; 0 for none
  std::vector<JpegMarker> markers;  // written in order after the JFIF header
};

Bytes encode_jpeg(const JpegFixture& fixture);
// None when libjpeg reports an error; warnings (corrupt data) count as errors too.
std::optional<Pixels> decode_jpeg(const Bytes& data);

struct WebpChunk {
  std::string fourcc;
  Bytes payload;
};

struct WebpFixture {
  Pixels pixels;  // RGB or RGBA
  bool lossless = false;
  std::vector<WebpChunk> chunks;  // "ICCP", "EXIF", "XMP " or unknown chunks, laid out by libwebpmux
};

Bytes encode_webp(const WebpFixture& fixture);
std::optional<Pixels> decode_webp(const Bytes& data);

}  // namespace vt::upload::testing
