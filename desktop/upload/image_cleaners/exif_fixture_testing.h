// Metadata blocks as cameras and phones write them, for the cleaner tests: a TIFF/Exif block
// with camera, time and GPS data (in either byte order), an XMP packet with location and
// editing history, a Photoshop/IPTC block and a small ICC colour profile. Every text in them
// carries one of the marker words below, so a test can also check that none survives anywhere
// in a cleaned file's bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vt::upload::testing {

using Bytes = std::vector<std::uint8_t>;

// Words that appear only inside the metadata blocks made here.
inline const std::vector<std::string> kMetadataMarkers = {"FixtureCam", "FixtureModel", "FixtureEditor",
                                                          "FixtureComment", "FixtureCaption"};

struct ExifFixture {
  bool big_endian = true;
  std::optional<std::uint16_t> orientation;
  bool gps = true;
};

// The TIFF data of an Exif block (what a PNG "eXIf" or WebP "EXIF" chunk holds).
Bytes exif_tiff(const ExifFixture& fixture);
// The payload of a JPEG APP1 Exif segment: "Exif", two zero bytes and the TIFF data.
Bytes exif_app1_payload(const ExifFixture& fixture);

// An XMP packet with GPS position, camera and the editing tool.
std::string xmp_packet();
// The payload of a JPEG APP1 XMP segment.
Bytes xmp_app1_payload();

// The payload of a JPEG APP13 segment with an IPTC caption.
Bytes iptc_app13_payload();

// A minimal ICC profile (header and an empty tag table).
Bytes icc_profile();
// The payload of a JPEG APP2 segment holding the profile.
Bytes icc_app2_payload();

// The payload of a JPEG APP2 multi-picture index naming two images; the second image's offset
// and size are filled in by the caller once the file is laid out (see the offsets below).
Bytes mpf_app2_payload();
// Within mpf_app2_payload(): where the TIFF data starts, and where the second image's size
// and offset (32-bit big-endian each, relative to that start) are kept.
inline constexpr std::size_t kMpfTiffStart = 4;
inline constexpr std::size_t kMpfSecondSize = 4 + 50 + 16 + 4;
inline constexpr std::size_t kMpfSecondOffset = kMpfSecondSize + 4;

}  // namespace vt::upload::testing
