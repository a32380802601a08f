#include "desktop/upload/image_cleaners/clean_jpeg.h"

#include <algorithm>
#include <cstring>

#include "desktop/upload/image_cleaners/orientation_exif.h"

namespace vt::upload {
namespace {

constexpr std::uint8_t kMarkerStart = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kApp14 = 0xEE;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint32_t kMaxIfdEntries = 512;

// Markers that stand alone, without a length: TEM and the restart markers.
bool is_standalone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool is_restart(std::uint8_t marker) { return marker >= 0xD0 && marker <= 0xD7; }

bool keeps_segment(std::uint8_t marker, ByteView payload) {
  if (marker == kApp0 || marker == kApp14) return true;
  if (marker == kApp2) return payload.size() >= 12 && holds_text(payload, 0, "ICC_PROFILE") && payload[11] == 0;
  if (marker >= kApp1 && marker <= 0xEF) return false;  // APP1 to APP15 but the two above
  return marker != kComment;
}

// The Orientation value of the first IFD of an Exif APP1 payload, or none when the payload is
// not Exif, the tag is absent, or any offset points outside the TIFF data.
std::optional<std::uint16_t> exif_orientation(ByteView payload) {
  if (payload.size() < 6 || !holds_text(payload, 0, std::string_view("Exif\0\0", 6))) return std::nullopt;
  if (payload.size() < 8) return std::nullopt;
  const bool big_endian = holds_text(payload, 6, "MM");
  if (!big_endian && !holds_text(payload, 6, "II")) return std::nullopt;
  if (payload.size() < 14) return std::nullopt;
  ByteView tiff = payload.subspan(6);
  auto u16 = [&](std::uint64_t at) { return big_endian ? read_be16(tiff, at) : read_le16(tiff, at); };
  const std::uint64_t ifd = big_endian ? read_be32(tiff, 4) : read_le32(tiff, 4);
  if (ifd + 2 > tiff.size()) return std::nullopt;
  const std::uint32_t count = std::min<std::uint32_t>(u16(ifd), kMaxIfdEntries);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + 12 * std::uint64_t{i};
    if (entry + 2 > tiff.size()) break;
    if (u16(entry) != kOrientationTag) continue;
    if (entry + 10 > tiff.size()) return std::nullopt;
    return u16(entry + 8);
  }
  return std::nullopt;
}

// What the walk over one image's header segments keeps. The first kept segment goes apart
// when it is the JFIF header, because the orientation block must follow it.
struct Header {
  Bytes first_app0;
  Bytes kept;
  std::optional<std::uint16_t> orientation;  // only a valid one (1 to 8)
  std::size_t scan_start = 0;                // the FF of the start-of-scan marker
};

// Walks the header segments of the image that starts (with FF D8) at the front of `data`.
std::optional<Header> walk_header(ByteView data) {
  Header header;
  bool kept_any = false;
  std::size_t at = 2;
  for (;;) {
    if (at >= data.size() || data[at] != kMarkerStart) return std::nullopt;
    while (at + 1 < data.size() && data[at + 1] == kMarkerStart) ++at;  // fill bytes
    if (at + 1 >= data.size()) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == kStartOfScan) {
      header.scan_start = at;
      return header;
    }
    if (marker == kEndOfImage) return std::nullopt;
    ByteView segment;
    ByteView payload;
    if (is_standalone(marker)) {
      segment = data.subspan(at, 2);
    } else {
      if (data.size() - at < 4) return std::nullopt;
      const std::size_t length = read_be16(data, at + 2);
      if (length < 2 || length > data.size() - at - 2) return std::nullopt;
      segment = data.subspan(at, 2 + length);
      payload = segment.subspan(4);
    }
    at += segment.size();

    if (marker == kApp1 && !header.orientation) {
      auto orientation = exif_orientation(payload);
      if (orientation && *orientation >= 1 && *orientation <= 8) header.orientation = orientation;
    }
    if (!keeps_segment(marker, payload)) continue;
    if (!kept_any && marker == kApp0) {
      header.first_app0.assign(segment.begin(), segment.end());
    } else {
      append(header.kept, segment);
    }
    kept_any = true;
  }
}

// The offset just past the end-of-image marker of the image whose scan starts at `at`, found
// by stepping over the entropy-coded data (stuffed bytes and restart markers) and the
// segments between the scans of a progressive image; none when the data ends first or a
// segment between scans is malformed.
std::optional<std::size_t> end_of_image(ByteView data, std::size_t at) {
  for (;;) {
    while (at + 1 < data.size() && data[at + 1] == kMarkerStart) ++at;  // fill bytes
    if (at + 1 >= data.size()) return std::nullopt;
    const std::uint8_t marker = data[at + 1];
    if (marker == kEndOfImage) return at + 2;
    if (marker == 0x00 || is_standalone(marker)) {
      at += 2;
    } else {
      if (data.size() - at < 4) return std::nullopt;
      const std::size_t length = read_be16(data, at + 2);
      if (length < 2 || length > data.size() - at - 2) return std::nullopt;
      at += 2 + length;
    }
    // Entropy-coded data up to the next marker: FF 00 is a data byte FF, FF D0 to D7 a restart.
    for (;;) {
      if (at >= data.size()) return std::nullopt;
      const void* found = std::memchr(data.data() + at, kMarkerStart, data.size() - at);
      if (found == nullptr) return std::nullopt;
      at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data.data());
      if (at + 1 >= data.size()) return std::nullopt;
      const std::uint8_t next = data[at + 1];
      if (next == 0x00 || is_restart(next)) {
        at += 2;
        continue;
      }
      break;
    }
  }
}

// The next FF D8 FF (start of image and the first marker of its header) at or after `from`.
std::optional<std::size_t> find_embedded_image(ByteView data, std::size_t from) {
  while (from + 3 <= data.size()) {
    const void* found = std::memchr(data.data() + from, kMarkerStart, data.size() - from);
    if (found == nullptr) return std::nullopt;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data.data());
    if (at + 3 > data.size()) return std::nullopt;
    if (data[at + 1] == kStartOfImage && data[at + 2] == kMarkerStart) return at;
    from = at + 1;
  }
  return std::nullopt;
}

struct CleanedImage {
  Bytes bytes;
  std::size_t end = 0;  // where the image ended in the data it was cut from
};

// Cleans the image that starts (with FF D8) at the front of `data`; its scan data and
// anything between its scans are copied unchanged up to its end-of-image marker. An image cut
// short ends where the next picture starts (FF D8 cannot occur in scan data), else at the end
// of the data: a later picture is never copied as if it were scan data.
std::optional<CleanedImage> clean_one_image(ByteView data) {
  auto header = walk_header(data);
  if (!header) return std::nullopt;
  std::size_t end = data.size();
  if (auto found = end_of_image(data, header->scan_start)) {
    end = *found;
  } else if (auto next = find_embedded_image(data, header->scan_start)) {
    end = *next;
  }
  CleanedImage image;
  Bytes& out = image.bytes;
  out.reserve(end + kOrientationExifSize);
  out.push_back(kMarkerStart);
  out.push_back(kStartOfImage);
  append(out, header->first_app0);
  if (header->orientation && *header->orientation != 1) append(out, build_orientation_exif(*header->orientation));
  append(out, header->kept);
  append(out, data.subspan(header->scan_start, end - header->scan_start));
  image.end = end;
  return image;
}

}  // namespace

std::optional<Bytes> strip_jpeg_metadata(ByteView data) {
  if (data.size() < 2 || data[0] != kMarkerStart || data[1] != kStartOfImage) return std::nullopt;
  auto primary = clean_one_image(data);
  if (!primary) return std::nullopt;
  Bytes out = std::move(primary->bytes);
  // Multi-picture files carry further JPEG images after the primary one, each with its own Exif
  // block and location. Each is cleaned in turn; bytes between them that hold no picture stay
  // as they are. A picture that does not parse may still carry a location, so it goes, and
  // everything after it with it: looking for pictures inside it again would make the work grow
  // with the square of the file's size.
  std::size_t at = primary->end;
  while (at < data.size()) {
    auto found = find_embedded_image(data, at);
    if (!found) {
      append(out, data.subspan(at));
      break;
    }
    append(out, data.subspan(at, *found - at));
    auto embedded = clean_one_image(data.subspan(*found));
    if (!embedded) break;
    append(out, embedded->bytes);
    at = *found + embedded->end;
  }
  return out;
}

}  // namespace vt::upload
