#include "desktop/core/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>

namespace vt::core {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closing reports late write errors (a full disk on some file systems); keep them.
  int reset() {
    if (fd_ < 0) return 0;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// The settings file is the user's to protect: with every write bit cleared it is meant to
// stay as it is, and a rename would replace it even so. Gives the file's status in `old`
// when there is a file to replace.
int refuse_read_only(const std::filesystem::path& path, std::optional<struct stat>& old) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if ((info.st_mode & 0222) == 0) return EACCES;
  if (::access(path.c_str(), W_OK) != 0) return errno;
  old = info;
  return 0;
}

// The replacement inherits what the user set on the old file: a file made private with
// chmod 600 must not come back readable by others after the next save. The owner and group
// follow where this process may give them away; the mode always.
int take_over_ownership_and_mode(int fd, const struct stat& old) {
  struct stat now {};
  if (::fstat(fd, &now) != 0) return errno;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    if (::fstat(fd, &now) != 0) return errno;  // a change of owner may have cleared mode bits
  }
  const mode_t wanted = old.st_mode & 07777;
  if ((now.st_mode & 07777) != wanted && ::fchmod(fd, wanted) != 0) return errno;
  return 0;
}

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned> counter{0};
  std::string name = "." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".tmp";
  return path.parent_path() / name;
}

}  // namespace

SettingsFileRead read_settings_file(const std::filesystem::path& path) {
  SettingsFileRead result;
  // Non-blocking so that a pipe in the file's place cannot stall the caller.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    result.os_error = errno;
    if (errno == ENOENT || errno == ENOTDIR) result.state = SettingsFileRead::State::Absent;
    return result;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    result.os_error = errno;
    return result;
  }
  if (S_ISDIR(info.st_mode)) {
    result.os_error = EISDIR;
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.os_error = EINVAL;
    return result;
  }
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      result.os_error = errno;
      return result;
    }
    if (got == 0) break;
    result.content.append(buffer, static_cast<size_t>(got));
  }
  result.state = SettingsFileRead::State::Read;
  return result;
}

int replace_settings_file(const std::filesystem::path& path, std::string_view content,
                          const BeforeReplace& before_replace) {
  std::optional<struct stat> old;
  if (int error = refuse_read_only(path, old)) return error;

  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = temporary_beside(path);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  FileDescriptor file(fd);

  int error = old ? take_over_ownership_and_mode(file.get(), *old) : 0;
  if (error == 0) error = write_all(file.get(), content);
  // Flushed before the rename: otherwise a power cut could leave the new name on empty blocks.
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  if (int closed = file.reset(); error == 0) error = closed;
  if (error == 0 && before_replace) error = before_replace();
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }

  // Make the rename itself durable; the new content is in place either way.
  FileDescriptor folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return 0;
}

}  // namespace vt::core
