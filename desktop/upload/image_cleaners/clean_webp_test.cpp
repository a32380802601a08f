/*
 * Checks strip_webp_metadata on whole WebP files, comparing the result with the input at several
 * levels. The first test runs encoded pictures through the cleaner and compares decoded pixels,
 * the chunk lists from chunks_of, the tags exiftool reports and the raw bytes. The last test needs
 * no real images: it assembles small files from chunk and riff and compares the result byte for
 * byte. chunks_of repeats the walk instead of calling the cleaner's own, so both must change
 * together if the treatment of padding or cut-off chunks changes.
 */
#include "desktop/upload/image_cleaners/clean_webp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/upload/image_cleaners/exiftool_testing.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"

namespace vt::upload {
namespace {

using testing::Bytes;

// One chunk as it lies in the file. The defaulted comparison covers the padding byte and the
// stored size too, so equal chunks are equal byte for byte.
struct Chunk {
  std::string type;
  Bytes whole;  // header, payload and padding
  bool operator==(const Chunk&) const = default;
};

// Starts after the 12-byte file header without checking it, and ignores a tail shorter than the 8
// bytes of a chunk header.
std::vector<Chunk> chunks_of(const Bytes& webp) {
  std::vector<Chunk> chunks;
  std::size_t at = 12;
  while (at + 8 <= webp.size()) {
    const std::size_t size = read_le32(webp, at + 4);
    // A stored size of 3 spans 8 + 3 + 1 = 12 bytes. The minimum cuts a chunk that claims more
    // than remains, which also ends the loop.
    const std::size_t whole = std::min<std::size_t>(8 + size + (size & 1), webp.size() - at);
    chunks.push_back({std::string(webp.begin() + at, webp.begin() + at + 4),
                      Bytes(webp.begin() + at, webp.begin() + at + whole)});
    at += whole;
  }
  return chunks;
}

bool contains_text(const Bytes& data, const std::string& text) {
  return std::search(data.begin(), data.end(), text.begin(), text.end()) != data.end();
}

// Copies by the string's length, so zero bytes inside the text are kept.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

Bytes chunk(const std::string& type, const Bytes& payload) {
  Bytes out = bytes_of(type);
  Bytes size = le32(static_cast<std::uint32_t>(payload.size()));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), payload.begin(), payload.end());
  // The padding byte is not counted in the stored size: a 3-byte payload stores 3 but takes 12
  // bytes with its header.
  if (payload.size() & 1) out.push_back(0);
  return out;
}

// A RIFF file around the chunks, with a RIFF size that matches (or the one given).
Bytes riff(std::initializer_list<Bytes> chunks, std::optional<std::uint32_t> stored_size = std::nullopt) {
  Bytes body = bytes_of("WEBP");
  for (const auto& piece : chunks) body.insert(body.end(), piece.begin(), piece.end());
  Bytes out = bytes_of("RIFF");
  // The RIFF size counts "WEBP" and the chunks, not the 8 bytes before them. One 18-byte chunk
  // gives a body of 22 in a file of 30.
  Bytes size = le32(stored_size.value_or(static_cast<std::uint32_t>(body.size())));
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Nine bytes, so its chunk needs padding. The cleaner copies image chunks without decoding them,
// so the walk tests need no complete picture.
const Bytes kVp8Frame = {0x9D, 0x01, 0x2A, 1, 0, 1, 0, 0, 0};

TEST(CleanWebp, CameraFixturesKeepTheirPixelsAndLoseTheirMetadata) {
  const Bytes exif_be = testing::exif_tiff({.big_endian = true, .orientation = 6, .gps = true});
  const Bytes exif_le = testing::exif_tiff({.big_endian = false, .orientation = 1, .gps = true});
  const Bytes xmp = bytes_of(testing::xmp_packet());
  // Three bytes, to make the walk step over a padding byte in an encoded file as well.
  const Bytes odd_unknown = bytes_of("odd");
  struct Case {
    const char* name;
    testing::WebpFixture fixture;
  };
  const Case cases[] = {
      {"lossy with profile, Exif and XMP",
       {testing::test_picture(48, 32, 3), false,
        {{"ICCP", testing::icc_profile()}, {"EXIF", exif_be}, {"XMP ", xmp}}}},
      {"lossless with Exif", {testing::test_picture(33, 17, 3, 5), true, {{"EXIF", exif_le}}}},
      {"lossy with alpha, XMP and an odd unknown chunk",
       {testing::test_picture(20, 30, 4, 6), false, {{"XMP ", xmp}, {"ZZZZ", odd_unknown}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = testing::encode_webp(c.fixture);
    ASSERT_FALSE(original.empty());
    auto cleaned = strip_webp_metadata(original);
    ASSERT_TRUE(cleaned);

    auto before = testing::decode_webp(original);
    auto after = testing::decode_webp(*cleaned);
    // Checked first, so that a fixture that does not decode is not mistaken for damage done by the
    // cleaner.
    ASSERT_TRUE(before);
    ASSERT_TRUE(after) << "libwebp refuses the cleaned file";
    EXPECT_EQ(*after, *before);

    EXPECT_EQ(read_le32(*cleaned, 4), cleaned->size() - 8);
    auto original_chunks = chunks_of(original);
    auto cleaned_chunks = chunks_of(*cleaned);
    ASSERT_FALSE(cleaned_chunks.empty());
    // The flag byte is read at whole[8], the first byte after the chunk header, which has that
    // meaning only in a VP8X chunk.
    ASSERT_EQ(cleaned_chunks[0].type, "VP8X");
    // Only the XMP and Exif flags go; the alpha and profile flags stay as they were.
    EXPECT_EQ(cleaned_chunks[0].whole[8], original_chunks[0].whole[8] & 0xF3);
    std::vector<Chunk> expected;
    for (auto& piece : original_chunks) {
      if (piece.type != "EXIF" && piece.type != "XMP ") expected.push_back(piece);
    }
    // The first chunk may differ in its flag byte, tested above, so it is taken from the cleaned
    // file; the comparison then covers the order, number and bytes of the chunks after it.
    expected[0] = cleaned_chunks[0];
    EXPECT_EQ(cleaned_chunks, expected);

    auto original_tags = testing::exiftool_tags(original);
    auto cleaned_tags = testing::exiftool_tags(*cleaned);
    ASSERT_TRUE(original_tags) << original_tags.error().message;
    ASSERT_TRUE(cleaned_tags) << cleaned_tags.error().message;
    // Without this, a fixture that lost its metadata during encoding would pass the next check for
    // nothing.
    EXPECT_FALSE(testing::metadata_tags(*original_tags).empty()) << "the fixture holds no metadata to remove";
    EXPECT_EQ(testing::metadata_tags(*cleaned_tags), std::vector<std::string>{});
    // Compares presence on both sides, because only the first case carries a profile.
    EXPECT_EQ(cleaned_tags->contains("ICC_Profile:ProfileCopyright"), original_tags->contains("ICC_Profile:ProfileCopyright"))
        << "the colour profile stays";
    // Searches the raw bytes, so leftovers that exiftool does not report as a tag are found too.
    for (const auto& marker : testing::kMetadataMarkers) EXPECT_FALSE(contains_text(*cleaned, marker)) << marker;
  }
}

TEST(CleanWebp, FileWithoutMetadataComesBackUnchanged) {
  const Bytes original = testing::encode_webp({testing::test_picture(10, 10, 3), false, {{"ICCP", testing::icc_profile()}}});
  ASSERT_FALSE(original.empty());
  EXPECT_EQ(strip_webp_metadata(original), original);
}

TEST(CleanWebp, ChunkWalkEdges) {
  // 0x0C holds just the two metadata flags, so 0x0C & 0xF3 gives the 0x00 of the expected chunk.
  const Bytes vp8x_flags_0c = chunk("VP8X", {0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes vp8x_flags_00 = chunk("VP8X", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const Bytes vp8 = chunk("VP8 ", kVp8Frame);  // odd size: keeps a padding byte
  // The length is given because the literal holds a zero byte; without it the string would end
  // after "MM".
  const Bytes exif = chunk("EXIF", bytes_of(std::string("MM\0*FixtureCam", 14)));
  const Bytes xmp = chunk("XMP ", bytes_of("<x>FixtureEditor</x>"));
  const Bytes odd = chunk("ZZZZ", {1, 2, 3});
  Bytes cut_chunk = chunk("ZZZZ", Bytes(40, 7));
  // Leaves the 8-byte header and 12 payload bytes while the stored size still says 40. It has to
  // be the last chunk of a file, or the walk would take the following chunks as its payload.
  cut_chunk.resize(20);
  // A header with size 0 and nothing after it. Clearing flags here would write past the end of the
  // rebuilt body, which the cleaner's check on the chunk size prevents.
  Bytes bare_vp8x = bytes_of("VP8X");
  Bytes zero = le32(0);
  bare_vp8x.insert(bare_vp8x.end(), zero.begin(), zero.end());
  struct Case {
    const char* name;
    Bytes input;
    std::optional<Bytes> expected;
  };
  const Case cases[] = {
      {"Exif chunk and flags 0x0C: both gone, RIFF size matches", riff({vp8x_flags_0c, vp8, exif}),
       riff({vp8x_flags_00, vp8})},
      {"odd chunks keep their padding byte", riff({vp8x_flags_0c, odd, vp8, xmp, exif}),
       riff({vp8x_flags_00, odd, vp8})},
      {"no metadata: unchanged, even with a wrong RIFF size", riff({vp8}, 3), riff({vp8}, 3)},
      {"stored RIFF size is not consulted", riff({vp8x_flags_0c, vp8, exif}, 9999), riff({vp8x_flags_00, vp8})},
      {"a chunk cut off at the end is kept as far as it goes", riff({vp8x_flags_0c, exif, vp8, cut_chunk}),
       riff({vp8x_flags_00, vp8, cut_chunk})},
      {"a VP8X without payload is copied as it is", riff({bare_vp8x, exif}), riff({bare_vp8x})},
      {"a tail shorter than a chunk header is dropped", riff({vp8, exif, Bytes{1, 2, 3}}), riff({vp8})},
      {"not RIFF", [&] { Bytes b = riff({vp8, exif}); b[0] = 'X'; return b; }(), std::nullopt},
      {"RIFF but not WEBP", [&] { Bytes b = riff({vp8, exif}); b[11] = 'X'; return b; }(), std::nullopt},
      {"11 bytes", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B'}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_webp_metadata(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace vt::upload
