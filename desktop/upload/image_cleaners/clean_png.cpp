/*
 * Walks the chunks of a PNG file once, front to back, and copies each one whole unless its type is
 * on a short list of metadata types. Chunks are copied with their CRCs, so nothing is recomputed
 * or checked. A chunk that runs past the end refuses the whole file.
 */
#include "desktop/upload/image_cleaners/clean_png.h"

#include <array>
#include <cstring>

namespace vt::upload {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kChunkHeader = 8;   // length and type
constexpr std::size_t kChunkFraming = 12;  // length, type and CRC

bool is_metadata_chunk(ByteView type) {
  for (const char* dropped : {"eXIf", "iTXt", "zTXt", "tEXt", "tIME"}) {
    if (std::memcmp(type.data(), dropped, 4) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<Bytes> strip_png_metadata(ByteView data) {
  if (data.size() < kSignature.size() || std::memcmp(data.data(), kSignature.data(), kSignature.size()) != 0) {
    return std::nullopt;
  }
  Bytes out(kSignature.begin(), kSignature.end());
  out.reserve(data.size());
  std::size_t at = kSignature.size();
  while (data.size() - at >= kChunkHeader) {
    // 64-bit sum: a length near 4 GiB must not wrap around on any platform.
    const std::uint64_t whole = std::uint64_t{read_be32(data, at)} + kChunkFraming;
    if (whole > data.size() - at) return std::nullopt;
    ByteView chunk = data.subspan(at, static_cast<std::size_t>(whole));
    ByteView type = chunk.subspan(4, 4);
    if (!is_metadata_chunk(type)) append(out, chunk);
    at += chunk.size();
    // Tested after the copy, so IEND itself reaches the output and whatever follows it does not.
    if (std::memcmp(type.data(), "IEND", 4) == 0) break;
  }
  return out;
}

}  // namespace vt::upload
