/*
 * Checks strip_jpeg_metadata at two levels. Short byte sequences put together by the helpers go
 * through tables of inputs and exact expected outputs, where none stands for a refused file; they
 * have the framing of a JPEG but need no decodable content, because the cleaner never decodes
 * tables or pixels. Encoded pictures then go through a decoder and exiftool, which show that the
 * pixels survive and the metadata does not. The expected outputs take their orientation block from
 * build_orientation_exif, the function the cleaner itself uses, so the last test pins the bytes of
 * that block separately.
 */
#include "desktop/upload/image_cleaners/clean_jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "desktop/upload/image_cleaners/exiftool_testing.h"
#include "desktop/upload/image_cleaners/image_fixtures_testing.h"
#include "desktop/upload/image_cleaners/orientation_exif.h"

namespace vt::upload {
namespace {

using testing::Bytes;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Concatenates without adding anything, so expected outputs can be written as the list of segments
// that should remain, in order.
Bytes joined(std::initializer_list<Bytes> pieces) {
  Bytes out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// A marker segment with a length that counts itself.
Bytes segment(std::uint8_t marker, const Bytes& payload) {
  // The length covers its own two bytes but not the FF and the marker: a payload of 65 bytes gives
  // 67, written high byte first as 00 43. Two bytes hold at most 65535, so a payload must not
  // exceed 65533 bytes.
  const std::size_t length = payload.size() + 2;
  Bytes out = {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes orientation_segment(std::uint16_t v) {
  auto block = build_orientation_exif(v);
  return Bytes(block.begin(), block.end());
}

bool contains(const Bytes& data, const Bytes& piece) {
  return std::search(data.begin(), data.end(), piece.begin(), piece.end()) != data.end();
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};
const Bytes kApp0 = segment(0xE0, bytes_of(std::string_view("JFIF\0\1\1\0\0\1\0\1\0\0", 14)));
// The tables are filler. The cleaner steps over them by their length, so only the framing has to
// be right.
const Bytes kDqt = segment(0xDB, Bytes(65, 3));
const Bytes kSof = segment(0xC0, {8, 0, 1, 0, 1, 1, 1, 0x11, 0});
const Bytes kDht = segment(0xC4, Bytes(20, 1));
// Start of scan and entropy-coded data with a stuffed FF and a restart marker.
const Bytes kScan = joined({segment(0xDA, {1, 1, 0, 0, 0x3F, 0}), Bytes{0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56}});

// Passing none for the orientation is how a case asks for an Exif block without that tag.
Bytes exif(bool big_endian, std::optional<std::uint16_t> orientation) {
  return segment(0xE1, testing::exif_app1_payload({.big_endian = big_endian, .orientation = orientation}));
}

// One picture as the cleaner sees it: header segments, then scan and end of image.
Bytes picture(std::initializer_list<Bytes> header) {
  // The scan and the end marker are added here, so a case that needs them missing, or needs bytes
  // between the segments, is built with joined instead.
  Bytes out = kSoi;
  for (const auto& piece : header) out.insert(out.end(), piece.begin(), piece.end());
  return joined({out, kScan, kEoi});
}

struct Case {
  const char* name;
  Bytes input;
  std::optional<Bytes> expected;
};

// Compares the whole optional, so a refusal matches only std::nullopt and not an empty output. A
// failed case does not stop the ones after it; the name tells them apart.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(strip_jpeg_metadata(c.input), c.expected) << c.name;
}

// The expected order follows one rule: an APP0 that is the first kept segment goes before the
// orientation block, otherwise the block comes straight after the start of image. For DQT, APP0,
// Exif with orientation 3 the result is block, DQT, APP0, because DQT was kept first. Dropped
// segments do not count as kept.
TEST(CleanJpeg, HeaderSegmentsAndTheOrientationBlock) {
  const Bytes xmp = segment(0xE1, testing::xmp_app1_payload());
  const Bytes icc = segment(0xE2, testing::icc_app2_payload());
  const Bytes mpf = segment(0xE2, testing::mpf_app2_payload());
  // These eleven bytes match the text but are one short of the twelve that a colour profile
  // segment needs, so this APP2 goes.
  const Bytes short_icc = segment(0xE2, bytes_of(std::string_view("ICC_PROFILE", 11)));
  // The twelfth byte is an X where the terminating zero belongs, so this one is not taken for a
  // colour profile either.
  const Bytes icc_without_zero = segment(0xE2, bytes_of("ICC_PROFILEX-profile"));
  const Bytes iptc = segment(0xED, testing::iptc_app13_payload());
  const Bytes app3 = segment(0xE3, bytes_of("FixtureCam"));
  const Bytes adobe = segment(0xEE, bytes_of(std::string_view("Adobe\0\144\0\0\0\0\1", 12)));
  const Bytes app15 = segment(0xEF, bytes_of("FixtureEditor"));
  const Bytes comment = segment(0xFE, bytes_of("FixtureComment"));
  const Bytes restart_interval = segment(0xDD, {0, 4});
  // These two bytes are the whole segment. A walk that expected a length here would read the FF DB
  // of the table that follows as one.
  const Bytes tem = {0xFF, 0x01};
  run_cases({
      {"APP0, Exif with orientation 6, XMP: the block follows APP0, then tables, frame, scan",
       picture({kApp0, exif(true, 6), xmp, kDqt, kSof, kDht}),
       joined({kSoi, kApp0, orientation_segment(6), kDqt, kSof, kDht, kScan, kEoi})},
      {"little-endian Exif gives the same big-endian block", picture({kApp0, exif(false, 6), kDqt, kSof}),
       joined({kSoi, kApp0, orientation_segment(6), kDqt, kSof, kScan, kEoi})},
      {"orientation 1 needs no block", picture({kApp0, exif(true, 1), kDqt}), joined({kSoi, kApp0, kDqt, kScan, kEoi})},
      {"orientation 0 is not valid", picture({kApp0, exif(true, 0), kDqt}), joined({kSoi, kApp0, kDqt, kScan, kEoi})},
      {"orientation 9 is not valid", picture({kApp0, exif(true, 9), kDqt}), joined({kSoi, kApp0, kDqt, kScan, kEoi})},
      {"no orientation tag", picture({kApp0, exif(true, std::nullopt), kDqt}), joined({kSoi, kApp0, kDqt, kScan, kEoi})},
      {"without APP0 the block comes right after the start of image", picture({exif(true, 8), kDqt, kSof}),
       joined({kSoi, orientation_segment(8), kDqt, kSof, kScan, kEoi})},
      {"an APP0 that is not the first kept segment stays in its place", picture({kDqt, kApp0, exif(true, 3)}),
       joined({kSoi, orientation_segment(3), kDqt, kApp0, kScan, kEoi})},
      {"an invalid first orientation lets a later APP1 supply one", picture({kApp0, exif(true, 9), exif(false, 3)}),
       joined({kSoi, kApp0, orientation_segment(3), kScan, kEoi})},
      {"the first valid orientation wins", picture({kApp0, exif(true, 6), exif(false, 3)}),
       joined({kSoi, kApp0, orientation_segment(6), kScan, kEoi})},
      {"colour profile, Adobe segment, restart interval and TEM stay; the rest of APP2 to APP15 and comments go",
       picture({kApp0, icc, mpf, short_icc, icc_without_zero, app3, iptc, adobe, app15, comment, restart_interval, tem, kDqt}),
       joined({kSoi, kApp0, icc, adobe, restart_interval, tem, kDqt, kScan, kEoi})},
      {"fill bytes before a marker are not copied", joined({kSoi, Bytes{0xFF, 0xFF, 0xFF}, kApp0, Bytes{0xFF}, kDqt, kScan, kEoi}),
       joined({kSoi, kApp0, kDqt, kScan, kEoi})},
      {"everything from the start of scan on is copied unchanged",
       joined({kSoi, kDqt, kScan, Bytes{0xFF, 0xFE, 0, 3, 'x'}, kEoi, bytes_of("trailer: FixtureCam")}),
       joined({kSoi, kDqt, kScan, Bytes{0xFF, 0xFE, 0, 3, 'x'}, kEoi, bytes_of("trailer: FixtureCam")})},
  });
}

TEST(CleanJpeg, MalformedFilesAreRefused) {
  // The run of FF reaches the end of the data, so skipping fill bytes has to stop at the last byte
  // instead of looking for a marker beyond it.
  const Bytes fill_to_end = joined({kSoi, kApp0, Bytes(4096, 0xFF)});
  // Three bytes are left after APP0, one fewer than marker and length take together, so the walk
  // must give up before it reads the length.
  Bytes cut_length = joined({kSoi, kApp0, Bytes{0xFF, 0xDB, 0x00}});
  run_cases({
      {"empty", Bytes{}, std::nullopt},
      {"one byte", Bytes{0xFF}, std::nullopt},
      {"not a start of image", Bytes{0xFF, 0xD9, 0xFF, 0xDA}, std::nullopt},
      {"start of image alone", kSoi, std::nullopt},
      {"cut off before the start of scan", joined({kSoi, kApp0, exif(true, 6), kDqt}), std::nullopt},
      {"a byte other than FF where a marker belongs", joined({kSoi, kApp0, Bytes{0x00}, kScan}), std::nullopt},
      {"end of image before any scan", joined({kSoi, kApp0, kEoi, kScan}), std::nullopt},
      {"length 0", joined({kSoi, Bytes{0xFF, 0xE1, 0, 0}, kScan}), std::nullopt},
      {"length 1", joined({kSoi, Bytes{0xFF, 0xE1, 0, 1}, kScan}), std::nullopt},
      {"length past the end", joined({kSoi, Bytes{0xFF, 0xE1, 0xFF, 0xF0, 'E', 'x'}, kScan}), std::nullopt},
      {"length field cut short", cut_length, std::nullopt},
      {"endless fill bytes", fill_to_end, std::nullopt},
  });
}

// Hostile Exif blocks: every offset and count out of range is survived, the block is dropped,
// and no orientation is made up from bytes outside it.
TEST(CleanJpeg, HostileExifGivesNoOrientation) {
  // Offsets in the TIFF data count from the byte after this six-byte prefix. The explicit size
  // keeps the two zeros, which a plain C string would lose.
  auto tiff_payload = [](Bytes tiff) { return joined({bytes_of(std::string_view("Exif\0\0", 6)), tiff}); };
  // Big-endian TIFF header pointing at the IFD, then the IFD bytes.
  auto with_ifd = [&](std::uint32_t ifd_offset, Bytes ifd) {
    // The TIFF header is eight bytes long, so offset 8 points at the first byte of `ifd`. Offset 9
    // with two IFD bytes would need TIFF bytes 9 and 10, but the data ends at byte 9. Offset
    // 0xFFFFFFFF is refused because the cleaner adds 2 in 64 bits; in 32 bits the sum would wrap
    // to 1 and look valid.
    Bytes tiff = {'M', 'M', 0, 42, static_cast<std::uint8_t>(ifd_offset >> 24), static_cast<std::uint8_t>(ifd_offset >> 16),
                  static_cast<std::uint8_t>(ifd_offset >> 8), static_cast<std::uint8_t>(ifd_offset)};
    return tiff_payload(joined({tiff, ifd}));
  };
  // One 12-byte entry: tag 0x0112, type 3, count 1, and the value 6 in bytes 8 and 9. The case
  // with the value field past the end stops after byte 8, so half of the value is missing.
  const Bytes orientation_entry = {0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0};
  const std::vector<std::pair<const char*, Bytes>> payloads = {
      {"Exif header alone", bytes_of(std::string_view("Exif\0\0", 6))},
      {"byte order only", tiff_payload({'M', 'M'})},
      {"13 bytes", tiff_payload({'M', 'M', 0, 42, 0, 0, 0})},
      {"unknown byte order", tiff_payload({'X', 'X', 0, 42, 0, 0, 0, 8, 0, 1})},
      {"IFD offset past the end", with_ifd(4000, joined({Bytes{0, 1}, orientation_entry}))},
      {"IFD offset at the very top", with_ifd(0xFFFFFFFF, joined({Bytes{0, 1}, orientation_entry}))},
      {"IFD count byte at the end", with_ifd(9, Bytes{0, 0})},
      {"count far above the entries present", with_ifd(8, Bytes{0xFF, 0xFF, 0x01, 0x00, 0, 3})},
      {"value field past the end", with_ifd(8, Bytes{0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0})},
      {"orientation beyond the 512-entry cap",
       [&] {
         // 0x0201 is 513. The 512 filler entries carry tag 0x0100 and the orientation entry comes
         // last, at index 512. The cleaner caps the count at 512 and reads indexes 0 to 511, so it
         // never gets there; a cap raised by one would yield orientation 6 and fail the case.
         Bytes entries = {0x02, 0x01};  // 513 entries
         for (int i = 0; i < 512; ++i) entries.insert(entries.end(), {0x01, 0x00, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0});
         return with_ifd(8, joined({entries, orientation_entry}));
       }()},
  };
  for (const auto& [name, payload] : payloads) {
    // A damaged Exif payload must not get the file refused: the framing around it is intact, so
    // only the APP1 goes and the rest is cleaned as usual.
    EXPECT_EQ(strip_jpeg_metadata(picture({kApp0, segment(0xE1, payload), kDqt})), joined({kSoi, kApp0, kDqt, kScan, kEoi}))
        << name;
  }
  // The same walk finds the tag when it lies in range: the table above fails for its faults.
  EXPECT_EQ(strip_jpeg_metadata(picture({kApp0, segment(0xE1, with_ifd(8, joined({Bytes{0, 1}, orientation_entry}))), kDqt})),
            joined({kSoi, kApp0, orientation_segment(6), kDqt, kScan, kEoi}));
}

// Pictures appended after the primary one (multi-picture files) are cleaned as well; the bytes
// around them stay, unless they hold a picture that does not parse.
TEST(CleanJpeg, EmbeddedPicturesAreCleanedToo) {
  // Each clean form is worked out per picture, since nothing may carry over from one to the next:
  // `third` has no orientation and must not inherit the 3 of `second` in front of it.
  const Bytes primary = picture({kApp0, exif(true, 6), kDqt, kSof});
  const Bytes primary_clean = joined({kSoi, kApp0, orientation_segment(6), kDqt, kSof, kScan, kEoi});
  const Bytes second = picture({exif(false, 3), segment(0xE2, testing::mpf_app2_payload()), kDqt, kSof});
  const Bytes second_clean = joined({kSoi, orientation_segment(3), kDqt, kSof, kScan, kEoi});
  const Bytes third = picture({kApp0, exif(true, std::nullopt), segment(0xE1, testing::xmp_app1_payload()), kDqt});
  const Bytes third_clean = joined({kSoi, kApp0, kDqt, kScan, kEoi});
  const Bytes padding(7, 0);
  // Neither the padding nor this text contains an FF, so the search for a further picture finds
  // nothing in them and they are copied as they are.
  const Bytes video = bytes_of("....ftypmp42 video data");
  // A progressive picture has tables between its scans; its end is still found.
  const Bytes progressive = joined({kSoi, kApp0, exif(true, 6), kDqt, kSof, kScan, kDht, kScan, kEoi});
  const Bytes progressive_clean = joined({kSoi, kApp0, orientation_segment(6), kDqt, kSof, kScan, kDht, kScan, kEoi});
  // It begins like a picture, so the search stops at it, but its APP1 length has only one of two
  // bytes. Cleaning fails there and the output ends, so even the well-formed `second` behind it is
  // left out, while the padding in front stays.
  const Bytes broken_candidate = {0xFF, 0xD8, 0xFF, 0xE1, 0x00};
  // The start of a picture with its location block, the rest of it missing.
  const Bytes picture_head = joined({kSoi, exif(true, 6), kDqt});
  // Unlike picture_head this one has a complete header and a scan, so it is kept although its end
  // marker is missing. Its end is taken from the start of the picture behind it, which is then
  // cleaned as a picture and not copied as scan data.
  const Bytes without_end = joined({kSoi, exif(false, 3), kDqt, kScan});
  const Bytes without_end_clean = joined({kSoi, orientation_segment(3), kDqt, kScan});
  run_cases({
      {"a second picture right after the first", joined({primary, second}), joined({primary_clean, second_clean})},
      {"padding, several pictures and a trailing video",
       joined({primary, padding, second, third, video}), joined({primary_clean, padding, second_clean, third_clean, video})},
      {"after a progressive primary", joined({progressive, second}), joined({progressive_clean, second_clean})},
      {"a candidate that does not parse goes, and everything after it",
       joined({primary, padding, broken_candidate, second}), joined({primary_clean, padding})},
      {"a picture whose header is cut short goes", joined({primary, second, picture_head}),
       joined({primary_clean, second_clean})},
      {"a primary without end of image ends where the next picture starts",
       joined({kSoi, kApp0, exif(true, 6), kDqt, kScan, second}),
       joined({kSoi, kApp0, orientation_segment(6), kDqt, kScan, second_clean})},
      {"so does a later picture without end of image", joined({primary, without_end, third}),
       joined({primary_clean, without_end_clean, third_clean})},
  });
}

struct RealCase {
  const char* name;
  testing::JpegFixture fixture;
  std::optional<std::uint16_t> orientation;
};

// Of these five segments only the colour profile may come through the cleaner. The orientation is
// the one fact from the Exif block that may reappear, in a newly built block.
std::vector<testing::JpegMarker> camera_markers(bool big_endian, std::optional<std::uint16_t> orientation) {
  return {{0xE1, testing::exif_app1_payload({.big_endian = big_endian, .orientation = orientation, .gps = true})},
          {0xE1, testing::xmp_app1_payload()},
          {0xE2, testing::icc_app2_payload()},
          {0xED, testing::iptc_app13_payload()},
          {0xFE, bytes_of("FixtureComment: holiday")}};
}

// The ASSERT lines leave only this helper, so after a failed exiftool run the calling test goes on
// with its next statement.
void expect_no_metadata(const Bytes& original, const Bytes& cleaned, std::optional<std::uint16_t> orientation) {
  auto original_tags = testing::exiftool_tags(original);
  auto cleaned_tags = testing::exiftool_tags(cleaned);
  ASSERT_TRUE(original_tags) << original_tags.error().message;
  ASSERT_TRUE(cleaned_tags) << cleaned_tags.error().message;
  // Without this check the empty list expected below would prove nothing, as a fixture without any
  // metadata would pass too.
  EXPECT_FALSE(testing::metadata_tags(*original_tags).empty()) << "the fixture holds no metadata to remove";
  // For a rotated photo this can hold only if metadata_tags leaves out the orientation and the
  // colour profile tags, which are checked separately below.
  EXPECT_EQ(testing::metadata_tags(*cleaned_tags), std::vector<std::string>{});
  // The cleaner writes a block only for 2 to 8. Orientation 1 means upright, the same as no tag,
  // so for 1 the tag must be gone altogether.
  if (orientation && *orientation != 1) {
    EXPECT_EQ((*cleaned_tags)["IFD0:Orientation"], std::to_string(*orientation));
  } else {
    EXPECT_FALSE(cleaned_tags->contains("IFD0:Orientation"));
  }
  EXPECT_EQ((*cleaned_tags)["ICC_Profile:ProfileCopyright"], "none") << "the colour profile stays";
  // Searches the raw bytes as well, so text that remains in the file without being reported as a
  // tag is still caught.
  for (const auto& marker : testing::kMetadataMarkers) EXPECT_FALSE(contains(cleaned, bytes_of(marker))) << marker;
}

TEST(CleanJpeg, CameraFixturesKeepTheirPixelsAndLoseTheirMetadata) {
  // The last value of each row must repeat the orientation given to camera_markers, because
  // expect_no_metadata compares the cleaned file with it.
  const std::vector<RealCase> cases = {
      {"baseline, big-endian Exif, orientation 6",
       {testing::test_picture(64, 48, 3), true, false, 0, camera_markers(true, 6)}, 6},
      {"progressive with restarts, little-endian Exif, orientation 3",
       {testing::test_picture(40, 40, 3, 7), true, true, 2, camera_markers(false, 3)}, 3},
      {"grey without JFIF header, orientation 8", {testing::test_picture(17, 33, 1, 8), false, false, 0, camera_markers(true, 8)}, 8},
      {"upright photo", {testing::test_picture(24, 24, 3, 9), true, false, 1, camera_markers(false, 1)}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes original = testing::encode_jpeg(c.fixture);
    ASSERT_FALSE(original.empty());
    auto cleaned = strip_jpeg_metadata(original);
    ASSERT_TRUE(cleaned);
    auto before = testing::decode_jpeg(original);
    auto after = testing::decode_jpeg(*cleaned);
    ASSERT_TRUE(before);
    ASSERT_TRUE(after) << "libjpeg refuses the cleaned file";
    // Exact equality is the right measure although JPEG is lossy: nothing is encoded again, so the
    // same tables and scan data must decode to the same pixels.
    EXPECT_EQ(*after, *before);
    expect_no_metadata(original, *cleaned, c.orientation);
  }
}

// A phone's multi-picture file: the primary picture with a multi-picture index, and a second
// picture after it with its own camera and location data.
TEST(CleanJpeg, MultiPictureFileLosesTheMetadataOfEveryPicture) {
  auto markers = camera_markers(true, 6);
  // Only the primary gets the index. The cleaner drops it as an APP2 without a colour profile and
  // finds the second picture by searching for its start bytes, not by reading the index.
  markers.push_back({0xE2, testing::mpf_app2_payload()});
  Bytes primary = testing::encode_jpeg({testing::test_picture(64, 48, 3), true, false, 0, markers});
  const Bytes second = testing::encode_jpeg({testing::test_picture(32, 24, 3, 11), false, false, 0, camera_markers(false, 6)});
  ASSERT_FALSE(primary.empty());
  ASSERT_FALSE(second.empty());
  // Point the index at the second picture as phones do (offsets from the index's TIFF header).
  const Bytes mpf_tag = bytes_of(std::string_view("MPF\0", 4));
  // The position is kept as an index counted from the start of `primary`, because the field
  // offsets used below are added to the place of this tag.
  const auto mpf = std::search(primary.begin(), primary.end(), mpf_tag.begin(), mpf_tag.end());
  ASSERT_NE(mpf, primary.end());
  const std::size_t index_at = static_cast<std::size_t>(mpf - primary.begin());
  // Overwrites four bytes in place, high byte first: 0x01020304 becomes 01 02 03 04. Nothing is
  // inserted, so primary.size() remains the place where the second picture will start.
  auto put_be32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) primary[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put_be32(index_at + testing::kMpfSecondSize, static_cast<std::uint32_t>(second.size()));
  // The second picture starts at primary.size() in the joined file. With a primary of 5000 bytes
  // and the index's TIFF header at 1200, the field gets 3800.
  put_be32(index_at + testing::kMpfSecondOffset,
           static_cast<std::uint32_t>(primary.size() - (index_at + testing::kMpfTiffStart)));
  // joined copies its pieces, so the index has to be patched before this point.
  const Bytes original = joined({primary, second});

  auto cleaned = strip_jpeg_metadata(original);
  ASSERT_TRUE(cleaned);
  // Cleaning the primary alone gives the length of its share of the output. Cleaned pictures lie
  // end to end, so whatever follows that length is the second one.
  auto primary_clean = strip_jpeg_metadata(primary);
  ASSERT_TRUE(primary_clean);
  ASSERT_TRUE(std::equal(primary_clean->begin(), primary_clean->end(), cleaned->begin()));
  const Bytes second_clean(cleaned->begin() + static_cast<std::ptrdiff_t>(primary_clean->size()), cleaned->end());

  auto first_pixels = testing::decode_jpeg(original);
  auto second_pixels = testing::decode_jpeg(second);
  ASSERT_TRUE(first_pixels && second_pixels);
  EXPECT_EQ(testing::decode_jpeg(*cleaned), first_pixels);
  EXPECT_EQ(testing::decode_jpeg(second_clean), second_pixels);
  // The second picture is also checked as a file of its own, so its tags are read even if a reader
  // of the whole file looks only at the first picture.
  expect_no_metadata(original, *cleaned, 6);
  expect_no_metadata(second, second_clean, 6);
}

// The length 0x22 is 34, the 36 bytes less the two of the marker. The IFD starts at byte 18 and
// its single entry at byte 20, which puts the value at bytes 28 and 29.
TEST(OrientationExif, IsTheMinimalBigEndianBlock) {
  const auto block = build_orientation_exif(6);
  const std::array<std::uint8_t, 36> expected = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M',
                                                 0x00, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                                 0, 0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(block, expected);
  // 0x0102 is no valid orientation, but its two bytes differ and neither is zero, so it shows the
  // order they are written in. The builder stores what it is given; the cleaner checks the range
  // beforehand.
  EXPECT_EQ(build_orientation_exif(0x0102)[28], 0x01);
  EXPECT_EQ(build_orientation_exif(0x0102)[29], 0x02);
}

}  // namespace
}  // namespace vt::upload
