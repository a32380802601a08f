#include "desktop/upload/prepare_upload/prepare_upload.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "desktop/upload/image_cleaners/clean_jpeg.h"
#include "desktop/upload/image_cleaners/clean_png.h"
#include "desktop/upload/image_cleaners/clean_webp.h"
#include "desktop/upload/prepare_upload/clean_copies.h"
#include "desktop/upload/prepare_upload/clean_temp.h"
#include "desktop/upload/prepare_upload/strip_meta.h"

namespace vt::upload {
namespace {

using Cleaner = std::optional<Bytes> (*)(ByteView);

Cleaner cleaner_for(const std::string& extension) {
  if (extension == "png") return strip_png_metadata;
  if (extension == "webp") return strip_webp_metadata;
  if (extension == "jpg" || extension == "jpeg" || extension == "jfif") return strip_jpeg_metadata;
  return nullptr;
}

// The whole file, or none when it is not a regular file, cannot be read or holds more than
// kMaxCleanSize bytes (also when it grew past that while being read).
std::optional<Bytes> read_small_file(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO given in place of a picture must not block the engine until a writer
  // comes; it is refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxCleanSize) return std::nullopt;

  // One spare byte notices a file that grew since its size was read.
  Bytes data(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == data.size()) {
      if (data.size() > kMaxCleanSize) return std::nullopt;
      data.resize(static_cast<std::size_t>(std::min<std::uint64_t>(data.size() * 2, kMaxCleanSize + 1)));
    }
    const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  data.resize(filled);
  return data;
}

// The first 12 bytes of the SHA-256 digest as 24 lower-case hexadecimal digits, ".", and the
// extension. Equal contents get equal names, which lets a resumed upload find its copy again.
std::optional<std::string> copy_name(ByteView bytes, const std::string& extension) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length < 12) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  for (std::size_t i = 0; i < 12; ++i) {
    name.push_back(kHex[digest[i] >> 4]);
    name.push_back(kHex[digest[i] & 0x0F]);
  }
  return name + "." + extension;
}

}  // namespace

PreparedUpload::PreparedUpload(std::filesystem::path path, bool is_temp) : path_(std::move(path)), is_temp_(is_temp) {}

PreparedUpload::~PreparedUpload() { release(); }

PreparedUpload::PreparedUpload(PreparedUpload&& other) noexcept
    : path_(std::move(other.path_)), is_temp_(std::exchange(other.is_temp_, false)) {}

PreparedUpload& PreparedUpload::operator=(PreparedUpload&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    is_temp_ = std::exchange(other.is_temp_, false);
  }
  return *this;
}

void PreparedUpload::release() {
  if (is_temp_) release_clean_copy(path_);
  is_temp_ = false;
}

std::optional<std::string> file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // Only ASCII extensions are ever cleaned, so ASCII lower-casing decides every case that
  // matters; other bytes are left as they are and match nothing.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

PreparedUpload prepare_upload_bytes(const std::filesystem::path& path) {
  return prepare_upload_bytes(path, PrepareContext{STRIP_META_ON.load(), [] { return clean_temp_copy(); }});
}

PreparedUpload prepare_upload_bytes(const std::filesystem::path& path, const PrepareContext& context) {
  PreparedUpload user_file(path, false);
  if (!context.strip_meta) return user_file;
  auto extension = file_extension(path);
  if (!extension) return user_file;
  Cleaner cleaner = cleaner_for(*extension);
  if (cleaner == nullptr) return user_file;

  auto original = read_small_file(path);
  if (!original) return user_file;
  auto cleaned = cleaner(*original);
  // Nothing to remove: the user's own file goes, and no copy is made.
  if (!cleaned || *cleaned == *original) return user_file;
  original.reset();

  auto name = copy_name(*cleaned, *extension);
  if (!name || !context.clean_folder) return user_file;
  auto folder = context.clean_folder();
  if (!folder) return user_file;
  auto held = hold_clean_copy(*folder, *name, *cleaned);
  if (!held) return user_file;
  return PreparedUpload(std::move(*held), true);
}

}  // namespace vt::upload
