/*
 * Checks strip_png_metadata in two ways. Encoded pictures are compared before and after cleaning
 * by their pixels, their chunk lists and the tags exiftool reports. Hand-made chunk sequences then
 * pin the exact output at the edges of the walk, where a length is false or the file stops early;
 * they need not be decodable, since the cleaner looks only at the signature, lengths and types.
 */
#include "desktop/upload/image_cleaners/clean_png.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "desktop/upload/image_cleaners/exiftool_testing.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"

namespace vt::upload {
namespace {

using testing::Bytes;

struct Chunk {
  std::string type;
  Bytes whole;  // length, type, data and CRC
  // Equality takes in the CRC as well, so equal lists show that the kept chunks were not altered.
  bool operator==(const Chunk&) const = default;
};

// The chunks of a well-formed PNG file, as its own length fields lay them out.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  // Starts behind the 8-byte signature. An IHDR with 13 data bytes takes 12 + 13 = 25 bytes, so
  // the next chunk is at 33. The length is not checked against the end, so the input must be
  // well-formed.
  while (at + 12 <= png.size()) {
    const std::size_t length = read_be32(png, at);
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8),
                      Bytes(png.begin() + at, png.begin() + at + 12 + length)});
    at += 12 + length;
  }
  return chunks;
}

bool contains_text(const Bytes& data, const std::string& text) {
  return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

Bytes chunk(const std::string& type, const std::string& data) {
  // Only the lowest length byte is filled in, so `data` may hold at most 255 bytes.
  Bytes out = {0, 0, 0, static_cast<std::uint8_t>(data.size())};
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {0xDE, 0xAD, 0xBE, 0xEF});  // never checked by the cleaner
  return out;
}

Bytes signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

Bytes joined(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

testing::PngFixture camera_fixture(testing::Pixels pixels) {
  testing::PngFixture fixture;
  fixture.pixels = std::move(pixels);
  // Texts of every kind used here, together with the time and Exif data below, aim at all five
  // chunk types the cleaner drops.
  fixture.texts = {{testing::PngText::Plain, "Comment", "FixtureComment from the phone"},
                   {testing::PngText::Compressed, "Author", "FixtureCam owner"},
                   {testing::PngText::International, "XML:com.adobe.xmp", testing::xmp_packet()},
                   {testing::PngText::Plain, "Software", "FixtureEditor 2.1", true}};
  fixture.modified_time = true;
  fixture.exif_tiff = testing::exif_tiff({.big_endian = true, .orientation = 6, .gps = true});
  return fixture;
}

// Camera-like files: the cleaned copy decodes to the same pixels, keeps every other chunk byte
// for byte, and exiftool finds no camera, location or text metadata left in it.
TEST(CleanPng, CameraFixturesKeepTheirPixelsAndLoseTheirMetadata) {
  struct Case {
    const char* name;
    testing::PngFixture fixture;
  };
  testing::PngFixture interlaced = camera_fixture(testing::test_picture(37, 23, 4, 2));
  interlaced.interlaced = true;
  testing::PngFixture deep = camera_fixture(testing::test_picture(16, 16, 1, 3));
  deep.sixteen_bit = true;
  testing::PngFixture exif_only;
  exif_only.pixels = testing::test_picture(20, 10, 3, 4);
  exif_only.exif_tiff = testing::exif_tiff({.big_endian = false, .orientation = 3, .gps = true});
  const Case cases[] = {
      {"rgb with text, time and Exif", camera_fixture(testing::test_picture(64, 48, 3))},
      {"interlaced rgba", interlaced},
      {"16-bit grey", deep},
      {"little-endian Exif only", exif_only},
  };
  // Written out here and not shared with the cleaner, so a type missing from the cleaner's own
  // list shows up as a difference.
  const std::set<std::string> dropped = {"eXIf", "iTXt", "zTXt", "tEXt", "tIME"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = testing::encode_png(c.fixture);
    ASSERT_FALSE(original.empty());
    auto cleaned = strip_png_metadata(original);
    ASSERT_TRUE(cleaned);

    auto before = testing::decode_png(original);
    auto after = testing::decode_png(*cleaned);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after) << "libpng refuses the cleaned file";
    EXPECT_EQ(*after, *before);

    // Filtering the original's chunks in their order means that a kept chunk that is lost, moved
    // or changed makes the two lists differ.
    std::vector<Chunk> expected;
    for (auto& piece : chunks_of(original)) {
      if (!dropped.contains(piece.type)) expected.push_back(piece);
    }
    EXPECT_EQ(chunks_of(*cleaned), expected);

    auto original_tags = testing::exiftool_tags(original);
    auto cleaned_tags = testing::exiftool_tags(*cleaned);
    ASSERT_TRUE(original_tags) << original_tags.error().message;
    ASSERT_TRUE(cleaned_tags) << cleaned_tags.error().message;
    // Guards against a fixture that carries no metadata, for which the empty list expected next
    // would be meaningless.
    EXPECT_FALSE(testing::metadata_tags(*original_tags).empty()) << "the fixture holds no metadata to remove";
    EXPECT_EQ(testing::metadata_tags(*cleaned_tags), std::vector<std::string>{});
    for (const auto& marker : testing::kMetadataMarkers) EXPECT_FALSE(contains_text(*cleaned, marker)) << marker;
  }
}

TEST(CleanPng, FileWithoutMetadataComesBackUnchanged) {
  testing::PngFixture plain;
  plain.pixels = testing::test_picture(12, 9, 3);
  const Bytes original = testing::encode_png(plain);
  auto cleaned = strip_png_metadata(original);
  ASSERT_TRUE(cleaned);
  // Compares the files as a whole, including the signature that chunks_of skips.
  EXPECT_EQ(*cleaned, original);
}

// Hand-made layouts for what the walk does at its edges; chunk CRCs are deliberately wrong
// to show that nothing is recomputed or checked.
TEST(CleanPng, ChunkWalkEdges) {
  const Bytes ihdr = chunk("IHDR", std::string(13, '\x01'));
  const Bytes idat = chunk("IDAT", "pixels");
  const Bytes iend = chunk("IEND", "");
  // The size 22 is 7 for the keyword, 1 for the zero after it and 14 for the text; without it the
  // string would end at the zero.
  const Bytes text = chunk("tEXt", std::string("Comment\0FixtureComment", 22));
  struct Case {
    const char* name;
    Bytes input;
    std::optional<Bytes> expected;
  };
  Bytes claims_too_much = chunk("IDAT", "pixels");
  // The length now says 200, so the chunk would take 212 bytes where only 18 are left.
  claims_too_much[3] = 200;
  Bytes huge_length = chunk("IDAT", "pixels");
  // The length becomes 0xFFFFFFFF. In 64 bits adding 12 gives 4294967307 and the file is refused;
  // a 32-bit sum would wrap to 11, fewer than the 18 bytes left, and pass the bounds check.
  std::fill(huge_length.begin(), huge_length.begin() + 4, 0xFF);
  // The nine-byte trailer is longer than a chunk header: a walk that went on past IEND would read
  // its first four letters as a huge length and refuse the file. The three-byte tail just ends the
  // loop, and a missing IEND is not an error.
  const Case cases[] = {
      {"text chunk dropped, the rest byte for byte", joined({signature(), ihdr, text, idat, iend}),
       joined({signature(), ihdr, idat, iend})},
      {"bytes after IEND are not copied", joined({signature(), ihdr, idat, iend, Bytes{'t', 'r', 'a', 'i', 'l', 'e', 'r', '!', '!'}}),
       joined({signature(), ihdr, idat, iend})},
      {"a tail shorter than a chunk header is not copied", joined({signature(), ihdr, idat, Bytes{1, 2, 3}}),
       joined({signature(), ihdr, idat})},
      {"signature alone", signature(), signature()},
      {"last chunk claims more than remains", joined({signature(), ihdr, claims_too_much}), std::nullopt},
      {"length near 4 GiB", joined({signature(), ihdr, huge_length}), std::nullopt},
      {"signature cut short", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, std::nullopt},
      {"wrong signature", joined({Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}, ihdr, iend}), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_png_metadata(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace vt::upload
