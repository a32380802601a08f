/*
 * Keeps each content in a file named by its digest and counts the references to it. New bytes go
 * through a Writer into tmp and are hashed on the way, then keep moves them to their final name;
 * put builds on the same path, and adopt tries a hard link first. The counts live in memory only,
 * and mutex_ guards them together with the placing and removing of final files. After open,
 * adopt_holds must supply the recorded counts before others are taken, because it replaces them
 * all.
 */
#include "devservice/content_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "devservice/state.h"

namespace vt::devservice {
namespace fs = std::filesystem;

namespace {

Failure io_failure(const std::string& what, const fs::path& path, int error) {
  return fail(what + " " + path.string() + ": " + std::strerror(error), FailureKind::Io, 500);
}

// A write may take only part of the bytes, so pointer and size move on until nothing is left. A
// signal only causes a retry.
Status write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno), FailureKind::Io, 500);
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return ok();
}

}  // namespace

// Closes the descriptor held so far, so assigning an empty UniqueFd is how the Writer closes its
// file. Without the self check, a move onto itself would close the descriptor and keep its number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::string to_hex(const unsigned char* bytes, size_t size) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // High half first: 0x3f gives "3f".
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  return out;
}

ContentStore::Writer::Writer(ContentStore& store, UniqueFd fd, fs::path temp)
    : store_(store), fd_(std::move(fd)), temp_(std::move(temp)) {}

// An uncommitted writer removes its temporary file. After commit that file is keep's concern.
ContentStore::Writer::~Writer() {
  if (!done_) {
    fd_ = UniqueFd();
    std::error_code ignored;
    fs::remove(temp_, ignored);
  }
}

Status ContentStore::Writer::write(const char* data, size_t size) {
  if (done_) return fail("content already committed", FailureKind::Other, 500);
  if (auto written = write_all(fd_.get(), data, size); !written)
    return io_failure("cannot write", temp_, errno);
  // Hashed only after the write succeeded, so digest and size describe bytes that are in the file.
  hash_.update(data, size);
  size_ += static_cast<int64_t>(size);
  return ok();
}

Result<Blob> ContentStore::Writer::commit() {
  if (done_) return fail("content already committed", FailureKind::Other, 500);
  // Set before keep runs, because keep renames or removes the temporary file and the destructor
  // must not touch it again.
  done_ = true;
  fd_ = UniqueFd();
  return store_.keep(temp_, hash_.hex(), size_);
}

Result<std::unique_ptr<ContentStore>> ContentStore::open(const fs::path& folder) {
  std::error_code ec;
  // tmp lies inside the store because keep renames out of it, and a rename cannot cross file
  // systems.
  fs::create_directories(folder / "tmp", ec);
  if (ec) return fail("cannot create " + (folder / "tmp").string() + ": " + ec.message(), FailureKind::Io);
  // Temporary files belong to uploads that a stop or a crash cut short.
  for (const auto& entry : fs::directory_iterator(folder / "tmp", ec)) fs::remove(entry.path(), ec);
  return std::unique_ptr<ContentStore>(new ContentStore(folder));
}

// A digest starting with ab lies in the folder ab. Two characters can never clash with tmp.
fs::path ContentStore::path_of(const std::string& digest) const { return folder_ / digest.substr(0, 2) / digest; }

Result<std::unique_ptr<ContentStore::Writer>> ContentStore::begin() {
  const fs::path temp = folder_ / "tmp" / random_hex(16);
  // O_EXCL makes an existing name an error, so two writers never share a file.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure("cannot create", temp, errno);
  return std::unique_ptr<Writer>(new Writer(*this, UniqueFd(fd), temp));
}

Result<Blob> ContentStore::put(std::string_view bytes) {
  // Small contents repeat (seeds, generated test files): an equal content is only referenced.
  Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  const std::string hex = hash.hex();
  {
    std::lock_guard lock(mutex_);
    if (auto found = holds_.find(hex); found != holds_.end()) {
      ++found->second;
      return Blob{hex, static_cast<int64_t>(bytes.size())};
    }
  }
  // The lock is free while the bytes are written, so two equal puts may both get here. keep
  // settles it: the second finds the target and drops its own file.
  auto writer = begin();
  if (!writer) return writer.error();
  if (auto written = (*writer)->write(bytes.data(), bytes.size()); !written) return written.error();
  return (*writer)->commit();
}

Result<Blob> ContentStore::keep(const fs::path& temp, const std::string& digest, int64_t size) {
  const fs::path target = path_of(digest);
  std::error_code ec;
  // One lock spans the check, the rename and the count, so release cannot remove the file between
  // them.
  std::lock_guard lock(mutex_);
  if (fs::exists(target, ec)) {
    // The same digest means the same bytes, so the new file is redundant.
    fs::remove(temp, ec);
  } else {
    fs::create_directories(target.parent_path(), ec);
    fs::rename(temp, target, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail("cannot keep content " + digest + ": " + ec.message(), FailureKind::Io, 500);
    }
  }
  ++holds_[digest];
  return Blob{digest, size};
}

Result<Blob> ContentStore::adopt(const fs::path& file, const std::string& digest, int64_t size) {
  const fs::path target = path_of(digest);
  std::error_code ec;
  {
    std::lock_guard lock(mutex_);
    if (fs::exists(target, ec)) {
      ++holds_[digest];
      return Blob{digest, size};
    }
    fs::create_directories(target.parent_path(), ec);
    if (::link(file.c_str(), target.c_str()) == 0) {
      ++holds_[digest];
      return Blob{digest, size};
    }
  }
  // Another file system, or one without hard links: the bytes are copied once.
  const fs::path temp = folder_ / "tmp" / random_hex(16);
  // Copied without the lock, so a long copy does not hold up other callers. keep then looks for
  // the target again.
  fs::copy_file(file, temp, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("cannot keep content " + digest + ": " + ec.message(), FailureKind::Io, 500);
  }
  return keep(temp, digest, size);
}

Result<UniqueFd> ContentStore::open_blob(const std::string& digest) const {
  const fs::path path = path_of(digest);
  // On POSIX systems the open descriptor stays readable even if the last release removes the file
  // meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return io_failure("cannot open", path, errno);
  return UniqueFd(fd);
}

void ContentStore::retain(const std::string& digest) {
  std::lock_guard lock(mutex_);
  ++holds_[digest];
}

// Going from 2 to 1 keeps the file; going from 1 to 0 drops the entry and the file under the same
// lock. An unknown digest is ignored.
void ContentStore::release(const std::string& digest) {
  std::lock_guard lock(mutex_);
  auto found = holds_.find(digest);
  if (found == holds_.end()) return;
  if (--found->second > 0) return;
  holds_.erase(found);
  std::error_code ignored;
  fs::remove(path_of(digest), ignored);
}

void ContentStore::adopt_holds(std::unordered_map<std::string, int64_t> holds) {
  std::lock_guard lock(mutex_);
  holds_ = std::move(holds);
  std::error_code ec;
  for (const auto& shard : fs::directory_iterator(folder_, ec)) {
    // tmp holds unfinished uploads, not contents, and plain files at this level are left alone.
    if (!shard.is_directory() || shard.path().filename() == "tmp") continue;
    for (const auto& entry : fs::directory_iterator(shard.path(), ec)) {
      // The file name is the digest itself, so it can be looked up directly.
      if (!holds_.contains(entry.path().filename().string())) fs::remove(entry.path(), ec);
    }
  }
}

int64_t ContentStore::holds(const std::string& digest) const {
  std::lock_guard lock(mutex_);
  auto found = holds_.find(digest);
  return found == holds_.end() ? 0 : found->second;
}

}  // namespace vt::devservice
