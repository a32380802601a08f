#include "desktop/upload/prepare_upload/clean_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>

#include "desktop/upload/prepare_upload/clean_temp.h"

namespace vt::upload {
namespace {

Failure os_failure(int error) { return fail(std::system_category().message(error), FailureKind::Io, error); }

// The owners of every copy held in this process, by full path. The lock also covers the
// rename that puts a copy in place and the unlink that removes it, so a copy can never be
// replaced or deleted between the moment it is counted and the moment it is used.
struct OwnerTable {
  std::mutex mutex;
  std::map<std::string, int> owners;
};

OwnerTable& owner_table() {
  static auto* const table = new OwnerTable;  // never destroyed: uploads may still run at exit
  return *table;
}

class FolderFd {
 public:
  explicit FolderFd(int fd) : fd_(fd) {}
  FolderFd(const FolderFd&) = delete;
  FolderFd& operator=(const FolderFd&) = delete;
  ~FolderFd() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string scratch_name(std::string_view name) {
  static std::atomic<std::uint64_t> counter{0};
  static const std::uint64_t seed = std::random_device{}();
  return "." + std::string(name) + "." + std::to_string(::getpid()) + "." + std::to_string(seed) + "." +
         std::to_string(counter.fetch_add(1));
}

Status write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return ok();
}

// Writes the bytes to a new file in the folder that no one else can have opened or linked:
// O_EXCL and O_NOFOLLOW refuse anything already lying at the name.
Result<std::string> write_scratch(int folder, std::string_view name, ByteView bytes) {
  const std::string scratch = scratch_name(name);
  const int fd = ::openat(folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure(errno);
  Status written = write_all(fd, bytes);
  if (::close(fd) != 0 && written) written = os_failure(errno);
  if (!written) {
    ::unlinkat(folder, scratch.c_str(), 0);
    return written.error();
  }
  return scratch;
}

}  // namespace

Result<std::filesystem::path> hold_clean_copy(const std::filesystem::path& folder, std::string_view name,
                                              ByteView bytes) {
  const std::filesystem::path path = folder / std::string(name);
  const std::string key = path.string();
  OwnerTable& table = owner_table();
  {
    std::lock_guard lock(table.mutex);
    if (auto held = table.owners.find(key); held != table.owners.end()) {
      ++held->second;
      return path;
    }
  }

  auto opened = open_private_folder(folder);
  if (!opened) return opened.error();
  FolderFd dir(*opened);
  auto scratch = write_scratch(dir.get(), name, bytes);
  if (!scratch) return scratch.error();

  bool placed = false;
  int rename_error = 0;
  {
    std::lock_guard lock(table.mutex);
    if (auto held = table.owners.find(key); held != table.owners.end()) {
      // Another preparation of the same content finished first; its copy is the same bytes.
      ++held->second;
    } else if (::renameat(dir.get(), scratch->c_str(), dir.get(), std::string(name).c_str()) == 0) {
      table.owners.emplace(key, 1);
      placed = true;
    } else {
      rename_error = errno;
    }
  }
  if (!placed) ::unlinkat(dir.get(), scratch->c_str(), 0);
  if (rename_error != 0) return os_failure(rename_error);
  return path;
}

void release_clean_copy(const std::filesystem::path& path) {
  OwnerTable& table = owner_table();
  std::lock_guard lock(table.mutex);
  auto held = table.owners.find(path.string());
  if (held == table.owners.end() || --held->second > 0) return;
  table.owners.erase(held);
  ::unlink(path.c_str());
}

int clean_copy_owners(const std::filesystem::path& path) {
  OwnerTable& table = owner_table();
  std::lock_guard lock(table.mutex);
  auto held = table.owners.find(path.string());
  return held == table.owners.end() ? 0 : held->second;
}

}  // namespace vt::upload
