/*
 * Recognises an image by its first bytes and decodes PNG, JPEG and BMP from memory into tightly
 * packed 8-bit RGB or RGBA rows. sniff_image gives the kind, and decode_image passes it on to one
 * decoder per format. Each decoder compares the declared size with max_side before allocating
 * pixels and answers with an image, TooLarge or DecodeFailed. The PNG and JPEG decoders also look
 * for an EXIF orientation and turn the pixels upright through apply_orientation. Their libraries
 * report errors by longjmp, which dictates where locals are declared and how allocation failures
 * are handled.
 */
#include "desktop/upload/webp/image_decode.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace vt::upload {
namespace {

// Takes 64 bits so that an unsigned 32-bit PNG side and a negated BMP height both fit without
// wrapping. Zero and negative sides fail as well, which the decoders report as TooLarge.
bool side_fits(std::int64_t side, int max_side) { return side >= 1 && side <= max_side; }

// Each byte is widened before its shift: a byte of 0x80 or more shifted left by 24 as a signed int
// would not fit.
std::uint32_t big_endian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The result is signed because BMP uses negative heights: FF FF FF FF reads as -1.
std::int32_t little_endian32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                                   (std::uint32_t(p[3]) << 24));
}

/* ---------- PNG ---------- */

struct PngSource {
  // Borrowed, not copied: the caller's bytes must outlive the decoding.
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
  char message[200] = "";
};

// libpng's read callback. It delivers exactly the requested length or raises an error. As `at`
// never passes the size, the subtraction cannot wrap. png_error does not return, so a short read
// copies nothing.
void png_read_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes->size() - source->at < length) png_error(png, "unexpected end of file");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}

// libpng's error callback, which must not return. The text is copied, cut to 199 characters if
// longer, so that it outlasts the PNG structures, and then control jumps to the setjmp in
// decode_png.
void png_fail(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "%s", message);
  png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

Decoded decode_png(const std::vector<std::uint8_t>& bytes, int max_side) {
  // The header's size decides before any pixel memory is taken: a few kilobytes of PNG may
  // declare 100,000 x 100,000 pixels.
  if (bytes.size() >= 24 && std::memcmp(bytes.data() + 12, "IHDR", 4) == 0) {
    // After the 8-byte signature come a 4-byte length and the chunk type at offset 12, so the
    // width is at 16 and the height at 20. Data without that layout goes on to libpng, which
    // rejects it.
    if (!side_fits(big_endian32(bytes.data() + 16), max_side) || !side_fits(big_endian32(bytes.data() + 20), max_side))
      return TooLarge{};
  }
  PngSource source{&bytes};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, png_fail, png_warn);
  if (!png) return DecodeFailed{"out of memory"};
  png_infop info = png_create_info_struct(png);
  DecodedImage image;
  std::vector<png_bytep> rows;
  int orientation = 1;
  // Errors raised below land here. `info`, `image` and `rows` are set up above this point: the
  // jump must not skip the destructor of an object created after it, and the clean-up needs the
  // value `info` had then.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return DecodeFailed{source.message[0] ? source.message : "PNG decoding failed"};
  }
  if (!info) png_error(png, "out of memory");
  // A second bound, enforced by libpng itself when it reads the header. A size refused here comes
  // out as DecodeFailed, not TooLarge.
  png_set_user_limits(png, static_cast<png_uint_32>(max_side), static_cast<png_uint_32>(max_side));
  png_set_read_fn(png, &source, png_read_memory);
  png_read_info(png, info);
  png_set_expand(png);      // palette and low-depth grey to 8 bits, transparency to alpha
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Read after png_read_update_info, so the values describe the converted rows: 16-bit grey has 3
  // channels here, a palette with transparency 4.
  image.width = static_cast<int>(png_get_image_width(png, info));
  image.height = static_cast<int>(png_get_image_height(png, info));
  image.channels = png_get_channels(png, info);
  if (image.channels != 3 && image.channels != 4) png_error(png, "unexpected pixel layout");
  bool allocated = true;
  // The exception is turned into a flag because png_error leaves by longjmp, and jumping out of a
  // catch block would skip the end of the exception's handling.
  try {
    image.pixels.resize(std::size_t(image.width) * image.height * image.channels);
    rows.resize(image.height);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) png_error(png, "out of memory");
  for (int y = 0; y < image.height; ++y) rows[y] = image.pixels.data() + std::size_t(y) * image.width * image.channels;
  png_read_image(png, rows.data());
  png_read_end(png, info);  // an eXIf chunk may follow the image data
  png_uint_32 exif_size = 0;
  png_bytep exif = nullptr;
  // The EXIF bytes belong to `info`, so the orientation is taken from them before the structures
  // are destroyed.
  if (png_get_eXIf_1(png, info, &exif_size, &exif) && exif) orientation = exif_orientation(exif, exif_size);
  png_destroy_read_struct(&png, &info, nullptr);
  return apply_orientation(std::move(image), orientation);
}

/* ---------- JPEG ---------- */

struct JpegErrors {
  // Must stay the first member: jpeg_fail turns libjpeg's pointer to the manager back into a
  // pointer to the whole struct.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

// Replaces libjpeg's default handler, which would end the process. The message is formatted first,
// while cinfo is still intact.
void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Drops warnings and traces. libjpeg regards these as recoverable, so decoding continues after
// them.
void jpeg_quiet(j_common_ptr, int) {}

int jpeg_orientation(jpeg_decompress_struct& cinfo) {
  // Other data may use the same marker type, so one without the "Exif" prefix is passed over. The
  // 6 prefix bytes are cut off because exif_orientation expects the TIFF header at its start. The
  // first EXIF marker decides, even when it yields the default 1.
  for (auto* marker = cinfo.marker_list; marker; marker = marker->next) {
    if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6) continue;
    if (std::memcmp(marker->data, "Exif\0\0", 6) != 0) continue;
    return exif_orientation(marker->data + 6, marker->data_length - 6);
  }
  return 1;
}

Decoded decode_jpeg(const std::vector<std::uint8_t>& bytes, int max_side) {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_quiet;
  DecodedImage image;
  // cinfo starts zeroed, so destroying it is valid even if creation itself fails. As with PNG,
  // `image` is declared before the jump target.
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeFailed{errors.message};
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  // Must precede jpeg_read_header, as libjpeg otherwise discards these markers while reading the
  // header.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  if (!side_fits(cinfo.image_width, max_side) || !side_fits(cinfo.image_height, max_side)) {
    jpeg_destroy_decompress(&cinfo);
    return TooLarge{};
  }
  // The marker list lives in memory owned by cinfo, so it is read before the decompressor is
  // finished and destroyed.
  const int orientation = jpeg_orientation(cinfo);
  // Grey and YCbCr files are converted to three channels. libjpeg has no conversion from CMYK to
  // RGB, so such a file ends in jpeg_fail.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  image.width = static_cast<int>(cinfo.output_width);
  image.height = static_cast<int>(cinfo.output_height);
  image.channels = 3;
  bool allocated = true;
  try {
    image.pixels.resize(std::size_t(image.width) * image.height * 3);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (!allocated) {
    jpeg_destroy_decompress(&cinfo);
    return DecodeFailed{"out of memory"};
  }
  // jpeg_read_scanlines advances output_scanline, which moves the row pointer on and ends the
  // loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = image.pixels.data() + std::size_t(cinfo.output_scanline) * image.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return apply_orientation(std::move(image), orientation);
}

/* ---------- BMP ---------- */

Decoded decode_bmp(const std::vector<std::uint8_t>& bytes, int max_side) {
  if (bytes.size() >= 26) {
    std::int64_t width = 0, height = 0;
    // A header size of 12 marks the old BMP header with unsigned 16-bit sides; the others hold
    // signed 32-bit sides from offset 18. Data shorter than 26 bytes skips this check and is left
    // to the loader.
    if (little_endian32(bytes.data() + 14) == 12) {
      width = bytes[18] | (bytes[19] << 8);
      height = bytes[20] | (bytes[21] << 8);
    } else {
      width = little_endian32(bytes.data() + 18);
      height = little_endian32(bytes.data() + 22);
      if (height < 0) height = -height;  // rows stored top-down
    }
    if (!side_fits(width, max_side) || !side_fits(height, max_side)) return TooLarge{};
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &error);
  if (!loader) {
    std::string message = error ? error->message : "no BMP loader";
    if (error) g_error_free(error);
    return DecodeFailed{message};
  }
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // The loader has to be closed before its release even after a failed write. In that case `error`
  // is already set and must not be set again, hence the null pointer.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  // The pixbuf belongs to the loader, so the loader is released only after the pixels have been
  // copied.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    std::string message = error ? error->message : "BMP decoding failed";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return DecodeFailed{message};
  }
  DecodedImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  image.channels = gdk_pixbuf_get_has_alpha(pixbuf) ? 4 : 3;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int source_channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  bool allocated = true;
  try {
    image.pixels.resize(std::size_t(image.width) * image.height * image.channels);
  } catch (const std::bad_alloc&) {
    allocated = false;
  }
  if (allocated) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        // Source rows may be padded, so they are stepped by the stride, while the target is
        // packed: a row of 3 RGB pixels takes 9 bytes there, whatever the stride.
        const guchar* in = data + std::size_t(y) * stride + std::size_t(x) * source_channels;
        std::memcpy(image.pixels.data() + (std::size_t(y) * image.width + x) * image.channels, in, image.channels);
      }
    }
  }
  g_object_unref(loader);
  if (!allocated) return DecodeFailed{"out of memory"};
  return image;
}

}  // namespace

ImageKind sniff_image(const std::vector<std::uint8_t>& bytes) {
  using namespace std::string_view_literals;  // signatures hold NUL bytes
  // Compares at an offset and is false when the data ends before the signature would.
  auto starts = [&](std::string_view signature, std::size_t at = 0) {
    return bytes.size() >= at + signature.size() && std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageKind::Png;
  if (starts("\xFF\xD8\xFF"sv)) return ImageKind::Jpeg;
  if (starts("BM"sv)) return ImageKind::Bmp;
  for (auto signature : {"GIF87a"sv, "GIF89a"sv, "II*\0"sv, "MM\0*"sv, "\0\0\1\0"sv, "\xFF\x0A"sv, "8BPS"sv})
    if (starts(signature)) return ImageKind::Other;
  // RIFF is a container for other content too, so the name after its 4-byte size must match as
  // well. In the other format 4 bytes precede the signature.
  if ((starts("RIFF"sv) && starts("WEBP"sv, 8)) || starts("ftyp"sv, 4)) return ImageKind::Other;
  return ImageKind::Unknown;
}

Decoded decode_image(const std::vector<std::uint8_t>& bytes, ImageKind kind, int max_side) {
  switch (kind) {
    case ImageKind::Png: return decode_png(bytes, max_side);
    case ImageKind::Jpeg: return decode_jpeg(bytes, max_side);
    case ImageKind::Bmp: return decode_bmp(bytes, max_side);
    default: return DecodeFailed{"unsupported image format"};
  }
}

// Walks the first directory of a TIFF block for tag 0x0112. Missing, damaged or out-of-range data
// gives 1, meaning no change, so a bad EXIF block never fails the image.
int exif_orientation(const std::uint8_t* tiff, std::size_t size) {
  if (!tiff || size < 8) return 1;
  bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? tiff[at] | (tiff[at + 1] << 8) : (tiff[at] << 8) | tiff[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t { return little ? (u16(at + 2) << 16) | u16(at) : (u16(at) << 16) | u16(at + 2); };
  std::size_t ifd = u32(4);
  // Leaves room for the 2-byte entry count. The size is at least 8 here, so the subtraction cannot
  // wrap.
  if (ifd > size - 2) return 1;
  std::size_t count = u16(ifd);
  for (std::size_t i = 0; i < count; ++i) {
    // Entries are 12 bytes long and follow the count: with the directory at 8, entry 1 starts at 8
    // + 2 + 12 = 22.
    std::size_t entry = ifd + 2 + i * 12;
    if (entry + 12 > size) return 1;
    if (u16(entry) != 0x0112) continue;
    if (u16(entry + 2) != 3) return 1;  // SHORT
    // A SHORT fills the first two bytes of the 4-byte value field in either byte order, so it is
    // read as 16 bits.
    std::uint32_t value = u16(entry + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

// Builds the upright image by finding the stored pixel for each output position. Orientations 5 to
// 8 swap width and height. For 6 with a stored 3 x 2 image, the output is 2 x 3 and its top left
// pixel comes from ix = 0, iy = 2 - 1 - 0 = 1, the stored bottom left: a quarter turn clockwise.
DecodedImage apply_orientation(DecodedImage image, int orientation) {
  if (orientation <= 1 || orientation > 8) return image;
  const int w = image.width, h = image.height, c = image.channels;
  const bool swap = orientation >= 5;
  DecodedImage out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.channels = c;
  out.pixels.resize(image.pixels.size());
  for (int oy = 0; oy < out.height; ++oy) {
    for (int ox = 0; ox < out.width; ++ox) {
      int ix = ox, iy = oy;
      switch (orientation) {
        case 2: ix = w - 1 - ox; break;
        case 3: ix = w - 1 - ox; iy = h - 1 - oy; break;
        case 4: iy = h - 1 - oy; break;
        case 5: ix = oy; iy = ox; break;
        case 6: ix = oy; iy = h - 1 - ox; break;
        case 7: ix = w - 1 - oy; iy = h - 1 - ox; break;
        case 8: ix = w - 1 - oy; iy = ox; break;
      }
      std::memcpy(out.pixels.data() + (std::size_t(oy) * out.width + ox) * c,
                  image.pixels.data() + (std::size_t(iy) * w + ix) * c, c);
    }
  }
  return out;
}

}  // namespace vt::upload
