/*
 * Turns one picture file into a smaller WebP file, with convert_to_webp driving each step. The
 * file name picks the route, lossy or lossless, while the first bytes pick the decoder. The pixels
 * are then encoded in memory and compared in size with the source. Writing comes last, so a
 * picture that is skipped or fails earlier leaves no copy on disk.
 */
#include "desktop/upload/webp/webp.h"

#include <fcntl.h>
#include <unistd.h>

#include <webp/encode.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "base/result.h"
#include "desktop/upload/prepare_upload/clean_temp.h"
#include "desktop/upload/webp/image_decode.h"

namespace vt::upload {
namespace {

namespace fs = std::filesystem;

// Follows the extension, not the content: a PNG named a.jpg is decoded as PNG but encoded lossy.
enum class Route { Lossy, Lossless };

// Looks at the last extension alone, so a.png.txt has no route. A leading dot marks a hidden file,
// not an extension, so .png has none either.
std::optional<Route> route_of(const fs::path& path) {
  const std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  for (auto& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (extension == "jpg" || extension == "jpeg" || extension == "jfif") return Route::Lossy;
  if (extension == "png") return Route::Lossless;
  return std::nullopt;
}

std::string system_text(int error) { return std::generic_category().message(error); }

// Frees both libwebp objects on every return after its construction, a failed import included.
// Both must be initialised before it is built.
struct FreeWebp {
  WebPMemoryWriter* writer;
  WebPPicture* picture;
  ~FreeWebp() {
    WebPMemoryWriterClear(writer);
    WebPPictureFree(picture);
  }
};

// The encoded bytes; empty when libwebp could not encode.
std::vector<std::uint8_t> encode(const DecodedImage& image, Route route) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return {};
  if (route == Route::Lossy) {
    config.quality = 82;
    config.alpha_compression = 1;
  } else {
    config.lossless = 1;
    // In lossless mode quality sets the compression effort, not the fidelity.
    config.quality = 75;
    config.alpha_compression = 0;
    config.exact = 1;  // lossless means the colours under transparent pixels too
  }
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return {};
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  FreeWebp release{&writer, &picture};
  // Must be set before the import, which stores ARGB or YUV accordingly. YUV would round the
  // colours and break the lossless route.
  picture.use_argb = route == Route::Lossless;
  picture.width = image.width;
  picture.height = image.height;
  // Bytes per row without padding: 48 RGB pixels take 144.
  const int stride = image.width * image.channels;
  int imported = image.channels == 4 ? WebPPictureImportRGBA(&picture, image.pixels.data(), stride)
                                     : WebPPictureImportRGB(&picture, image.pixels.data(), stride);
  if (!imported) return {};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) return {};
  // Copied out before the release object frees writer.mem.
  return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);
}

Result<fs::path> write_copy(const fs::path& source, const std::vector<std::uint8_t>& data) {
  auto folder = clean_temp_copy();
  if (!folder) return folder.error();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  // The process id and the time separate copies of equally named sources, so each keeps its plain
  // name: p.jpg becomes p.webp in its own folder.
  fs::path own = *folder / ("w" + std::to_string(::getpid())) / std::to_string(nanos.count() > 0 ? nanos.count() : 0);
  std::error_code error;
  fs::create_directories(own, error);
  if (error) return fail(error.message());
  fs::path target = own / (source.stem().string() + ".webp");
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(system_text(errno));
  std::size_t written = 0;
  // A write may take fewer bytes than asked, so each round continues after those already written.
  while (written < data.size()) {
    auto n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int saved = errno;
      ::close(fd);
      // A write that returns 0 need not set errno, so EIO keeps the message from reading as
      // success.
      return fail(system_text(saved ? saved : EIO));
    }
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close.
  if (::close(fd) != 0) return fail(system_text(errno));
  return target;
}

}  // namespace

WebpOutcome convert_to_webp(const fs::path& path) {
  auto route = route_of(path);
  if (!route) return WebpUnchanged{};
  std::error_code error;
  auto size = fs::file_size(path, error);
  if (error) return WebpFailed{error.message()};
  // Checked before reading, so an oversized file costs no memory. Exactly 62,914,560 bytes still
  // passes.
  if (size > kWebpMaxSource) return WebpUnchanged{};

  std::vector<std::uint8_t> bytes;
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return WebpFailed{system_text(errno)};
    std::uint8_t buffer[8192];
    for (;;) {
      auto n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int saved = errno;
        ::close(fd);
        return WebpFailed{system_text(saved)};
      }
      if (n == 0 || bytes.size() + static_cast<std::size_t>(n) > kWebpMaxSource) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
  }

  ImageKind kind = sniff_image(bytes);
  // Unrecognised content goes to the decoder its name suggests, whose message then explains the
  // failure.
  if (kind == ImageKind::Unknown) kind = *route == Route::Lossy ? ImageKind::Jpeg : ImageKind::Png;
  if (kind == ImageKind::Other) return WebpFailed{"unsupported image format"};
  auto decoded = decode_image(bytes, kind, kWebpMaxSide);
  if (std::holds_alternative<TooLarge>(decoded)) return WebpUnchanged{};
  if (auto* failed = std::get_if<DecodeFailed>(&decoded)) return WebpFailed{failed->message};
  const auto& image = std::get<DecodedImage>(decoded);
  if (image.width < 1 || image.height < 1 || image.width > kWebpMaxSide || image.height > kWebpMaxSide)
    return WebpUnchanged{};

  std::vector<std::uint8_t> encoded;
  try {
    encoded = encode(image, *route);
  } catch (const std::bad_alloc&) {
    return WebpFailed{"out of memory"};
  }
  // An equal size is no gain: 1,000 bytes from a source of 1,000 leave it unchanged.
  if (encoded.empty() || encoded.size() >= bytes.size()) return WebpUnchanged{};
  auto written = write_copy(path, encoded);
  if (!written) return WebpFailed{written.error().message};
  return WebpConverted{*written};
}

}  // namespace vt::upload
