/*
 * Turns pixel buffers into PNG, JPEG and WebP files in memory and back, so that a picture can be
 * compared before and after a change to its file. Encoders place the metadata of a fixture around
 * the image data and hand back empty bytes when the library fails; decoders hand back nullopt.
 * libpng and libjpeg report errors by longjmp, so their functions set a jump target before any
 * call that may fail, and their callbacks find their state through a pointer stored in the
 * library's own struct.
 */
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"

#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vt::upload::testing {

// Each sample is a horizontal ramp plus a vertical ramp, a channel offset and noise from 0 to 23,
// wrapped to 8 bits. In a 5x4 picture, x=2, y=1, c=1 gives 127 + 24 + 60 = 211 plus noise. The
// standard fixes the output of mt19937, and the loop order fixes which sample gets which draw, so
// one seed gives one picture everywhere.
Pixels test_picture(int width, int height, int channels, unsigned seed) {
  Pixels pixels{width, height, channels, Bytes(static_cast<std::size_t>(width * height * channels))};
  std::mt19937 noise(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The max calls keep a picture one pixel wide from dividing by zero.
        const int value = (x * 255 / std::max(1, width - 1) + y * 97 / std::max(1, height) + c * 60 +
                           static_cast<int>(noise() % 24)) % 256;
        pixels.samples[static_cast<std::size_t>((y * width + x) * channels + c)] = static_cast<std::uint8_t>(value);
      }
    }
  }
  return pixels;
}

// ---- PNG ----

namespace {

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng falls back to a flush that treats the io pointer as a FILE when none is given, and here
// that pointer is a Bytes, so an empty function has to be passed.
void png_no_flush(png_structp) {}

// Read position over bytes that it does not own; `at` never passes the size, so the subtraction in
// png_take cannot wrap.
struct PngSource {
  const Bytes* data;
  std::size_t at;
};

void png_take(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in decode_png, so a truncated file ends as
  // nullopt and the copy below never reads past the data.
  if (source->data->size() - source->at < length) png_error(png, "read past the end");
  std::memcpy(out, source->data->data() + source->at, length);
  source->at += length;
}

int png_color_type(int channels) {
  switch (channels) {
    case 1: return PNG_COLOR_TYPE_GRAY;
    case 3: return PNG_COLOR_TYPE_RGB;
    default: return PNG_COLOR_TYPE_RGBA;
  }
}

// Called once for each side of the image data, and picks only the texts meant for that side. The
// entries point into `texts` without owning anything, which is enough because png_set_text makes
// its own copies.
void set_texts(png_structp png, png_infop info, const std::vector<PngText>& texts, bool after_image) {
  std::vector<png_text> entries;
  for (const auto& text : texts) {
    if (text.after_image != after_image) continue;
    png_text entry{};
    entry.compression = text.kind == PngText::Plain        ? PNG_TEXT_COMPRESSION_NONE
                        : text.kind == PngText::Compressed ? PNG_TEXT_COMPRESSION_zTXt
                                                           : PNG_ITXT_COMPRESSION_NONE;
    entry.key = const_cast<char*>(text.key.c_str());
    entry.text = const_cast<char*>(text.text.c_str());
    entry.text_length = text.text.size();
    if (text.kind == PngText::International) {
      entry.itxt_length = text.text.size();
      entry.lang = const_cast<char*>("");
      entry.lang_key = const_cast<char*>("");
    }
    entries.push_back(entry);
  }
  if (!entries.empty()) png_set_text(png, info, entries.data(), static_cast<int>(entries.size()));
}

}  // namespace

Bytes encode_png(const PngFixture& fixture) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_infop end_info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    png_destroy_info_struct(png, &end_info);
    return {};
  }
  // The output function must be in place before png_write_info, which already writes the signature
  // and the first chunks.
  png_set_write_fn(png, &out, png_append, png_no_flush);
  const Pixels& p = fixture.pixels;
  const int depth = fixture.sixteen_bit ? 16 : 8;
  png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), depth,
               png_color_type(p.channels), fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // 2835 pixels per metre is about 72 per inch (2835 * 0.0254 = 72.0).
  png_set_pHYs(png, info, 2835, 2835, PNG_RESOLUTION_METER);
  set_texts(png, info, fixture.texts, false);
  if (fixture.exif_tiff) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(fixture.exif_tiff->size()),
                   const_cast<png_bytep>(fixture.exif_tiff->data()));
  }
  png_write_info(png, info);

  const std::size_t row_samples = static_cast<std::size_t>(p.width * p.channels);
  std::vector<Bytes> rows(static_cast<std::size_t>(p.height));
  std::vector<png_bytep> row_pointers;
  for (int y = 0; y < p.height; ++y) {
    Bytes& row = rows[static_cast<std::size_t>(y)];
    for (std::size_t i = 0; i < row_samples; ++i) {
      const std::uint8_t sample = p.samples[static_cast<std::size_t>(y) * row_samples + i];
      row.push_back(sample);
      // The low byte differs from the high one, so losing or swapping either shows up: sample 0x3C
      // is stored as 0x3C 0x66. PNG wants the high byte first.
      if (fixture.sixteen_bit) row.push_back(static_cast<std::uint8_t>(sample ^ 0x5A));
    }
    // Taken only once the row is full, since a later push_back could move its storage.
    row_pointers.push_back(row.data());
  }
  // Runs all Adam7 passes by itself when the picture is interlaced, which is why every row must be
  // ready beforehand.
  png_write_image(png, row_pointers.data());

  // png_write_end writes the texts and time found in end_info, which puts them between the image
  // data and the end of the file.
  set_texts(png, end_info, fixture.texts, true);
  if (fixture.modified_time) {
    png_time time{};
    time.year = 2024;
    time.month = 5;
    time.day = 17;
    time.hour = 10;
    time.minute = 21;
    time.second = 33;
    png_set_tIME(png, end_info, &time);
  }
  png_write_end(png, end_info);
  png_destroy_info_struct(png, &end_info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::optional<Pixels> decode_png(const Bytes& data) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  PngSource source{&data, 0};
  Pixels pixels;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_set_read_fn(png, &source, png_take);
  // Reads the file through to its end chunk. EXPAND turns palettes into RGB, small grey depths
  // into 8 bits and transparency chunks into alpha, but leaves 16-bit samples alone, so row_bytes
  // is then twice width times channels.
  png_read_png(png, info, PNG_TRANSFORM_EXPAND, nullptr);
  pixels.width = static_cast<int>(png_get_image_width(png, info));
  pixels.height = static_cast<int>(png_get_image_height(png, info));
  pixels.channels = png_get_channels(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  // The rows belong to `info`, so they are copied before the structs are destroyed.
  for (int y = 0; y < pixels.height; ++y) pixels.samples.insert(pixels.samples.end(), rows[y], rows[y] + row_bytes);
  png_destroy_read_struct(&png, &info, nullptr);
  return pixels;
}

// ---- JPEG ----

namespace {

// `manager` must stay the first member: libjpeg hands back only a pointer to it, and the callbacks
// cast that to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool warned = false;
};

// libjpeg's default error_exit ends the process, and a replacement must not return, so this jumps
// back to the encoder or decoder.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// Negative levels are warnings; others are trace messages and are dropped. Nothing is printed.
void jpeg_message(j_common_ptr info, int level) {
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

}  // namespace

Bytes encode_jpeg(const JpegFixture& fixture) {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  // The error manager is installed before the struct is created because creation can fail too, and
  // jpeg_std_error fills in every handler, so the override comes after it.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &buffer, &size);
  const Pixels& p = fixture.pixels;
  info.image_width = static_cast<JDIMENSION>(p.width);
  info.image_height = static_cast<JDIMENSION>(p.height);
  info.input_components = p.channels;
  info.in_color_space = p.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  // jpeg_set_defaults chooses these settings itself, so the fixture's values must be applied after
  // it.
  info.write_JFIF_header = fixture.jfif_header ? TRUE : FALSE;
  info.restart_interval = fixture.restart_interval;
  if (fixture.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress, which writes the JFIF header,
  // and the first scanline.
  for (const auto& marker : fixture.markers) {
    jpeg_write_marker(&info, marker.marker, marker.payload.data(), static_cast<unsigned>(marker.payload.size()));
  }
  const std::size_t row_samples = static_cast<std::size_t>(p.width * p.channels);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(p.samples.data() + info.next_scanline * row_samples);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Finishing flushes the data and stores the final address and size in `buffer` and `size`; the
  // malloc'd block then belongs to this function.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::optional<Pixels> decode_jpeg(const Bytes& data) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  Pixels pixels;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  pixels.width = static_cast<int>(info.output_width);
  pixels.height = static_cast<int>(info.output_height);
  pixels.channels = info.output_components;
  const std::size_t row_samples = static_cast<std::size_t>(pixels.width * pixels.channels);
  pixels.samples.resize(row_samples * static_cast<std::size_t>(pixels.height));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels.samples.data() + info.output_scanline * row_samples;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // libjpeg fills in for damaged or truncated data with a mere warning and still delivers a full
  // picture, so the flag decides once all rows are read.
  if (errors.warned) return std::nullopt;
  return pixels;
}

// ---- WebP ----

Bytes encode_webp(const WebpFixture& fixture) {
  const Pixels& p = fixture.pixels;
  std::uint8_t* encoded = nullptr;
  std::size_t size = 0;
  const int stride = p.width * p.channels;
  if (fixture.lossless) {
    size = p.channels == 4 ? WebPEncodeLosslessRGBA(p.samples.data(), p.width, p.height, stride, &encoded)
                           : WebPEncodeLosslessRGB(p.samples.data(), p.width, p.height, stride, &encoded);
  } else {
    size = p.channels == 4 ? WebPEncodeRGBA(p.samples.data(), p.width, p.height, stride, 80, &encoded)
                           : WebPEncodeRGB(p.samples.data(), p.width, p.height, stride, 80, &encoded);
  }
  if (size == 0) return {};
  WebPMux* mux = WebPMuxNew();
  WebPData image{encoded, size};
  Bytes out;
  // The last argument makes the mux copy the data. After the first failure `built` stays false,
  // the remaining calls are skipped and `out` stays empty, while the cleanup below still runs.
  bool built = WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK;
  for (const auto& chunk : fixture.chunks) {
    WebPData payload{chunk.payload.data(), chunk.payload.size()};
    built = built && WebPMuxSetChunk(mux, chunk.fourcc.c_str(), &payload, 1) == WEBP_MUX_OK;
  }
  WebPData assembled;
  // Initialised so that clearing it is harmless when assembly was skipped.
  WebPDataInit(&assembled);
  if (built && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) {
    out.assign(assembled.bytes, assembled.bytes + assembled.size);
  }
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  WebPFree(encoded);
  return out;
}

// Asks for RGBA whatever the file holds, so a picture encoded from RGB comes back with four
// channels and alpha 255; compare it with another decoded picture, not with the fixture's pixels.
std::optional<Pixels> decode_webp(const Bytes& data) {
  Pixels pixels;
  std::uint8_t* decoded = WebPDecodeRGBA(data.data(), data.size(), &pixels.width, &pixels.height);
  if (decoded == nullptr) return std::nullopt;
  pixels.channels = 4;
  pixels.samples.assign(decoded, decoded + static_cast<std::size_t>(pixels.width * pixels.height * 4));
  WebPFree(decoded);
  return pixels;
}

}  // namespace vt::upload::testing
