// Byte buffers of whole image files and the fixed-width readers that the metadata cleaners
// share. A reader never checks bounds: its caller has already made sure that the bytes lie
// inside the data, which keeps every bounds decision visible at the place that makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vt::upload {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline std::uint16_t read_be16(ByteView data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

inline std::uint16_t read_le16(ByteView data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

inline std::uint32_t read_be32(ByteView data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
         (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

inline std::uint32_t read_le32(ByteView data, std::size_t at) {
  return std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) |
         (std::uint32_t{data[at + 2]} << 16) | (std::uint32_t{data[at + 3]} << 24);
}

// True when `data` holds `text` at `at` (false when it would run past the end).
inline bool holds_text(ByteView data, std::size_t at, std::string_view text) {
  if (at > data.size() || data.size() - at < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (data[at + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

inline void append(Bytes& out, ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); }

}  // namespace vt::upload
