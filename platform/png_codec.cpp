/*
 * Turns RGBA pixels into PNG bytes and back, entirely in memory. Encoding uses libpng's row-by-row
 * writer, whose output callback appends to a vector owned by encode_png. An error there is copied
 * into the shared write state and jumps back into write_rows, which frees the libpng structures
 * and returns false, and encode_png makes the text a failure. Decoding uses libpng's simplified
 * image interface, which reports errors by return value and needs no jump.
 */
#include "platform/png_codec.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace vt::platform {
namespace {

// Reaches both callbacks, as the I/O pointer and as the error pointer. The message is a plain
// array, so the state has no destructor for a jump to skip; out is borrowed from encode_png.
struct PngWriteState {
  std::vector<std::uint8_t>* out = nullptr;
  char message[256] = {};
};

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngWriteState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}

// libpng requires that its error handler does not return, hence the jump. The text is copied
// first, cut to 255 characters if longer.
void keep_error(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", text ? text : "libpng");
  png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void ignore_warning(png_structp, png_const_charp) {}

// No C++ object with a destructor lives between setjmp and a longjmp out of libpng.
bool write_rows(PngWriteState& state, std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, keep_error, ignore_warning);
  if (!png) {
    std::snprintf(state.message, sizeof state.message, "png_create_write_struct");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Two failures share this cleanup: no info structure, or a jump from keep_error, which makes
  // setjmp return a second time with 1. Only the first needs a message written here. Both pointers
  // are set before setjmp, so they still hold after the jump.
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!info) std::snprintf(state.message, sizeof state.message, "png_create_info_struct");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &state, append_bytes, nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Screenshots are flat colour and text: the "up" filter with the fastest deflate keeps a 4K
  // screen well under a second while it still compresses it several times over.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  // Rows are packed without padding: a width of 7 gives 28 bytes, so row 2 starts at byte 56.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(rgba + stride * row));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) {
  if (width == 0 || height == 0) return fail("Invalid image width or height");
  // write_rows trusts the sizes it gets, so a short buffer must be stopped here: 7 × 3 pixels need
  // exactly 84 bytes.
  if (rgba.size() != static_cast<std::size_t>(width) * height * 4) return fail("Invalid image buffer length");
  std::vector<std::uint8_t> out;
  // Only a first guess at the compressed size; the vector grows when the picture needs more.
  out.reserve(rgba.size() / 4);
  PngWriteState state;
  state.out = &out;
  if (!write_rows(state, width, height, rgba.data())) return fail(state.message);
  return out;
}

Result<RgbaPixels> decode_png_rgba(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  // The header read has put the file's own format here. Replacing it asks finish_read to convert,
  // and it must happen before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGBA;
  RgbaPixels pixels;
  pixels.width = image.width;
  pixels.height = image.height;
  pixels.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return fail(message);
  }
  return pixels;
}

// The cast matters where char is signed: the byte 0x89 would then read as -119 and never equal
// 0x89.
bool looks_like_png(std::string_view bytes) {
  return bytes.size() >= 4 && static_cast<unsigned char>(bytes[0]) == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' &&
         bytes[3] == 'G';
}

}  // namespace vt::platform
