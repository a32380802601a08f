/*
 * Runs convert_to_webp on small pictures built in memory and checks which of the three outcomes
 * comes back. Where a copy is made, it is decoded again with libwebp, and its size, alpha or
 * pixels are compared with the source. The fixture keeps sources and the runtime folder below one
 * temporary folder, so the tests can also look for what was left on disk.
 */
#include "desktop/upload/webp/webp.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <zlib.h>

#include <fstream>
#include <sstream>

#include "base/testing/temp_folder.h"
#include "desktop/upload/image_cleaners/exif_fixture_testing.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"

namespace vt::upload {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Pixels;

// The pixels of a written copy, four bytes each. The defaults stay when the file is not valid
// WebP, so a comparison with the expected size fails instead of reading missing pixels.
struct Decoded {
  int width = 0;
  int height = 0;
  bool alpha = false;
  std::vector<std::uint8_t> rgba;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Decoded decode_webp(const fs::path& path) {
  const std::string data = read(path);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
  WebPBitstreamFeatures features;
  Decoded out;
  if (WebPGetFeatures(bytes, data.size(), &features) != VP8_STATUS_OK) return out;
  out.alpha = features.has_alpha;
  std::uint8_t* pixels = WebPDecodeRGBA(bytes, data.size(), &out.width, &out.height);
  if (!pixels) return out;
  // Widening the width first keeps the product out of int arithmetic. A 64 x 64 picture gives
  // 16,384 bytes.
  out.rgba.assign(pixels, pixels + std::size_t(out.width) * out.height * 4);
  // libwebp allocated this buffer, so it must be freed by libwebp too, once the bytes are copied.
  WebPFree(pixels);
  return out;
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data, which is why the two are joined first.
void append_chunk(Bytes& png, const char* type, const Bytes& data) {
  auto be32 = [&](std::uint32_t v) {
    // PNG numbers are big-endian: 16,384 is written as 00 00 40 00.
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  png.insert(png.end(), typed.begin(), typed.end());
  be32(static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

// A few hundred bytes that declare a picture of width x height: one IDAT of a handful of rows.
Bytes declared_png(std::uint32_t width, std::uint32_t height) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes header;
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<std::uint8_t>(v >> shift));
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey
  append_chunk(png, "IHDR", header);
  Bytes rows(64, 0);
  // The buffer starts at zlib's worst case. compress then sets size to the real length, and the
  // resize keeps unused bytes out of the chunk.
  Bytes packed(compressBound(rows.size()));
  uLongf size = packed.size();
  compress(packed.data(), &size, rows.data(), rows.size());
  packed.resize(size);
  append_chunk(png, "IDAT", packed);
  append_chunk(png, "IEND", {});
  return png;
}

class Webp : public ::testing::Test {
 protected:
  // Sends the runtime folder into the temporary one, open to its owner alone, so copies stay out
  // of the user's real folder. The variable is set for the whole process, and each test overwrites
  // it.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", (temp.path() / "run").c_str(), 1); fs::create_directories(temp.path() / "run"); fs::permissions(temp.path() / "run", fs::perms::owner_all); }
  // The stream is a temporary that closes at the end of its statement, so the file is complete
  // when the path is returned. Folders named in `name` must exist already.
  fs::path write(const std::string& name, const Bytes& bytes) {
    fs::path path = temp.path() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  vt::testing::TempFolder temp{"vt-webp"};
};

TEST_F(Webp, OnlyPhotoExtensionsAreOpened) {
  // None of these exists: a file that is opened would fail.
  for (const char* name : {".png", "a.webp", "a.gif", "README", "a.png.txt"}) {
    EXPECT_TRUE(std::holds_alternative<WebpUnchanged>(convert_to_webp(temp.path() / name))) << name;
  }
  // These names get a route whatever their case, so the missing file is noticed and reported as a
  // failure.
  for (const char* name : {"Photo.JPG", "scan.PNG", "x.jfif", "x.jpeg"}) {
    EXPECT_TRUE(std::holds_alternative<WebpFailed>(convert_to_webp(temp.path() / name))) << name;
  }
}

TEST_F(Webp, ASidewaysPhotoComesOutUpright) {
  testing::JpegFixture fixture;
  fixture.pixels = testing::test_picture(96, 48, 3);
  // Orientation 6 asks for a quarter turn, so the 96 x 48 picture must come out as 48 x 96.
  fixture.markers.push_back({0xE1, testing::exif_app1_payload({true, 6, false})});
  auto outcome = convert_to_webp(write("Photo.JPG", testing::encode_jpeg(fixture)));
  auto* converted = std::get_if<WebpConverted>(&outcome);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->path.filename(), "Photo.webp");
  auto decoded = decode_webp(converted->path);
  EXPECT_EQ(decoded.width, 48);
  EXPECT_EQ(decoded.height, 96);
  EXPECT_FALSE(decoded.alpha);
  // EXIF is the name of the WebP chunk that would carry such metadata.
  EXPECT_EQ(read(converted->path).find("EXIF"), std::string::npos);
}

TEST_F(Webp, PngsGoLosslessWithTheirAlphaAndGreyAsRgb) {
  testing::PngFixture alpha;
  alpha.pixels = testing::test_picture(64, 64, 4);
  alpha.texts.push_back({testing::PngText::Plain, "Comment", std::string(4000, 'x')});  // a copy must be smaller
  auto outcome = convert_to_webp(write("alpha.png", testing::encode_png(alpha)));
  auto* converted = std::get_if<WebpConverted>(&outcome);
  ASSERT_TRUE(converted);
  auto decoded = decode_webp(converted->path);
  EXPECT_TRUE(decoded.alpha);
  // Comparing every byte relies on the encoder's exact setting: without it, the colour under a
  // fully transparent pixel could change.
  EXPECT_EQ(decoded.rgba, alpha.pixels.samples) << "lossless, alpha kept";

  testing::PngFixture grey;
  grey.pixels = testing::test_picture(64, 64, 1);
  grey.sixteen_bit = true;
  outcome = convert_to_webp(write("grey.png", testing::encode_png(grey)));
  converted = std::get_if<WebpConverted>(&outcome);
  ASSERT_TRUE(converted);
  decoded = decode_webp(converted->path);
  EXPECT_FALSE(decoded.alpha);
  // Stops the test on a wrong size, so the loop below stays inside the buffer.
  ASSERT_EQ(decoded.rgba.size(), grey.pixels.samples.size() * 4);
  for (std::size_t i = 0; i < grey.pixels.samples.size(); ++i) {
    const std::uint8_t g = grey.pixels.samples[i];
    // One grey sample becomes four bytes: sample 5 is found at bytes 20 to 23, as the same value
    // three times and an opaque alpha.
    ASSERT_EQ((std::vector<std::uint8_t>(decoded.rgba.begin() + i * 4, decoded.rgba.begin() + i * 4 + 4)),
              (std::vector<std::uint8_t>{g, g, g, 255})) << i;
  }
}

TEST_F(Webp, HeadersOutsideTheBoundsAreNotDecoded) {
  // A few hundred bytes claiming 100,000 x 100,000 pixels: decoding would ask for 10 GB.
  for (auto [width, height] : {std::pair{100'000u, 100'000u}, std::pair{16'384u, 1u}, std::pair{1u, 0u}}) {
    auto outcome = convert_to_webp(write("huge.png", declared_png(width, height)));
    EXPECT_TRUE(std::holds_alternative<WebpUnchanged>(outcome)) << width << "x" << height;
  }
  EXPECT_FALSE(fs::exists(temp.path() / "run" / "vtcdn-clean")) << "no folder for what is not converted";
}

TEST_F(Webp, ContentThatDoesNotDecodeFails) {
  const std::string text = "not a picture at all, just words";
  // The text has no image signature, so the .jpg name selects the JPEG decoder. Finding JPEG in
  // the message shows that this fallback was taken.
  auto outcome = convert_to_webp(write("words.jpg", Bytes(text.begin(), text.end())));
  auto* failed = std::get_if<WebpFailed>(&outcome);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->message.empty());
  EXPECT_NE(failed->message.find("JPEG"), std::string::npos) << failed->message;
  const std::string gif = "GIF89a....";
  EXPECT_TRUE(std::holds_alternative<WebpFailed>(convert_to_webp(write("anim.png", Bytes(gif.begin(), gif.end())))));
}

TEST_F(Webp, EachCopyHasAFolderOfItsOwn) {
  testing::JpegFixture fixture;
  fixture.pixels = testing::test_picture(64, 64, 3);
  auto jpeg = testing::encode_jpeg(fixture);
  fs::create_directories(temp.path() / "a");
  fs::create_directories(temp.path() / "b");
  // Both sources would become p.webp. In a shared folder the second copy would overwrite the
  // first.
  auto first = convert_to_webp(write("a/p.jpg", jpeg));
  auto second = convert_to_webp(write("b/p.jpg", jpeg));
  ASSERT_TRUE(std::holds_alternative<WebpConverted>(first));
  ASSERT_TRUE(std::holds_alternative<WebpConverted>(second));
  EXPECT_NE(std::get<WebpConverted>(first).path.parent_path(), std::get<WebpConverted>(second).path.parent_path());
}

}  // namespace
}  // namespace vt::upload
