// WebP copies of photos for the send window: JPEG re-encoded lossy (quality 82), PNG lossless,
// upright by the image's own orientation and without any metadata. The copy is used only when
// it is smaller than the source, which is never changed.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace vt::upload {

// Sources above 60 MiB are left as they are.
inline constexpr std::uintmax_t kWebpMaxSource = 62'914'560;
// The largest side a WebP picture can have.
inline constexpr int kWebpMaxSide = 16'383;

struct WebpConverted {
  std::filesystem::path path;  // in a folder of its own below the private copy folder
};
struct WebpUnchanged {};
struct WebpFailed {
  std::string message;  // the system's or the decoder's text, untranslated
};
using WebpOutcome = std::variant<WebpConverted, WebpUnchanged, WebpFailed>;

// Reads, decodes and encodes on the calling thread. An image whose header declares a side
// outside 1..16,383 pixels is left unchanged without being decoded.
WebpOutcome convert_to_webp(const std::filesystem::path& path);

}  // namespace vt::upload
