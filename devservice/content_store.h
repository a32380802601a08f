// The bytes of stored files, kept on disk under the SHA-256 digest of their content: equal
// contents are kept once, and a content of any size is written and read as a stream, never
// whole in memory. Records that use a content hold a reference; the last release removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "devservice/sha256.h"

namespace vt::devservice {

// An open file descriptor, closed with its owner.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Blob {
  std::string digest;  // lower-case hexadecimal SHA-256
  int64_t size = 0;
};

class ContentStore {
 public:
  static Result<std::unique_ptr<ContentStore>> open(const std::filesystem::path& folder);

  // One content arriving as a stream, written to a private temporary file and hashed as it comes.
  class Writer {
   public:
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Status write(const char* data, size_t size);
    int64_t size() const { return size_; }
    // Keeps the bytes under their digest and returns it with one reference held for the
    // caller. The writer is spent afterwards; a writer never committed leaves nothing behind.
    Result<Blob> commit();

   private:
    friend class ContentStore;
    Writer(ContentStore& store, UniqueFd fd, std::filesystem::path temp);
    ContentStore& store_;
    UniqueFd fd_;
    std::filesystem::path temp_;
    Sha256 hash_;
    int64_t size_ = 0;
    bool done_ = false;
  };

  Result<std::unique_ptr<Writer>> begin();
  // Bytes already in memory (seeds, the control API), with one reference held for the caller.
  Result<Blob> put(std::string_view bytes);
  Result<UniqueFd> open_blob(const std::string& digest) const;
  // A finished file of the caller's, whose digest the caller computed, kept under that digest
  // without copying it (a second name for the same bytes; a copy only where no link can be
  // made), with one reference held for the caller. The caller's file stays where it is and
  // must not be written again while it shares its bytes with the store.
  Result<Blob> adopt(const std::filesystem::path& file, const std::string& digest, int64_t size);

  void retain(const std::string& digest);
  void release(const std::string& digest);
  // After a restart: the references that the records hold. Contents that none holds (left by
  // a crash between writing a content and recording it) are removed.
  void adopt_holds(std::unordered_map<std::string, int64_t> holds);
  int64_t holds(const std::string& digest) const;

 private:
  explicit ContentStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::filesystem::path path_of(const std::string& digest) const;
  Result<Blob> keep(const std::filesystem::path& temp, const std::string& digest, int64_t size);

  std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int64_t> holds_;
};

std::string to_hex(const unsigned char* bytes, size_t size);

}  // namespace vt::devservice
