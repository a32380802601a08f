#include "desktop/upload/image_cleaners/clean_webp.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace vt::upload {
namespace {

constexpr std::size_t kFileHeader = 12;  // "RIFF", size, "WEBP"
constexpr std::size_t kChunkHeader = 8;  // type and size
// Bits of the first payload byte of "VP8X" that announce XMP and Exif chunks.
constexpr std::uint8_t kMetadataFlagsCleared = 0xF3;

bool is_metadata_chunk(ByteView chunk) { return holds_text(chunk, 0, "EXIF") || holds_text(chunk, 0, "XMP "); }

// Calls `visit` with each chunk as it lies in the file, header and padding byte included, cut
// off at the end of the data. The stored RIFF size is not trusted: the walk goes by the data.
template <class Visit>
void for_each_chunk(ByteView data, Visit&& visit) {
  std::size_t at = kFileHeader;
  while (data.size() - at >= kChunkHeader) {
    const std::uint64_t size = read_le32(data, at + 4);
    const std::uint64_t whole = kChunkHeader + size + (size & 1);
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(whole, data.size() - at));
    visit(data.subspan(at, taken));
    at += taken;
  }
}

}  // namespace

std::optional<Bytes> strip_webp_metadata(ByteView data) {
  if (data.size() < kFileHeader || !holds_text(data, 0, "RIFF") || !holds_text(data, 8, "WEBP")) {
    return std::nullopt;
  }
  bool any_metadata = false;
  for_each_chunk(data, [&](ByteView chunk) { any_metadata = any_metadata || is_metadata_chunk(chunk); });
  if (!any_metadata) return Bytes(data.begin(), data.end());

  Bytes body;
  body.reserve(data.size());
  append(body, data.subspan(8, 4));  // "WEBP"
  for_each_chunk(data, [&](ByteView chunk) {
    if (is_metadata_chunk(chunk)) return;
    const std::size_t start = body.size();
    append(body, chunk);
    if (holds_text(chunk, 0, "VP8X") && chunk.size() > kChunkHeader) body[start + kChunkHeader] &= kMetadataFlagsCleared;
  });
  // A body past 4 GiB cannot be described by a RIFF header; such a file is left alone.
  if (body.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(body.size());
  Bytes out = {'R', 'I', 'F', 'F', static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
               static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
  out.reserve(out.size() + body.size());
  append(out, body);
  return out;
}

}  // namespace vt::upload
