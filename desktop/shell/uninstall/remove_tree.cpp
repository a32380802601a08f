#include "desktop/shell/uninstall/remove_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace vt::shell {
namespace {

// The mount an entry lies on, as the mount id (a bind mount of the same disk has an id of its
// own although its device number is the same); none when it cannot be read.
std::optional<std::uint64_t> mount_of(int dir_fd, const char* name) {
  struct statx info {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &info) != 0) {
    return std::nullopt;
  }
  if (!(info.stx_mask & STATX_MNT_ID)) return std::nullopt;
  return info.stx_mnt_id;
}

struct Walk {
  int first_error = 0;
  void note(int error) {
    if (!first_error) first_error = error;
  }

  // Empties the folder open as `fd` (which this takes over), everything on mount `mount`.
  void empty_folder(int fd, std::uint64_t mount) {
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      note(errno);
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    // Removing while reading may make readdir skip entries; the names are taken first.
    for (const auto& name : names) remove_entry(::dirfd(dir), name.c_str(), mount);
    ::closedir(dir);
  }

  void remove_entry(int parent, const char* name, std::uint64_t mount) {
    struct stat info {};
    if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(errno);
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) note(errno);
      return;
    }
    auto here = mount_of(parent, name);
    if (!here || *here != mount) {
      note(EXDEV);  // another file system: left as it is, and so is every folder above it
      return;
    }
    int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      note(errno);
      return;
    }
    empty_folder(fd, mount);
    if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) note(errno);
  }
};

}  // namespace

Status remove_tree(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  const std::string leaf = path.filename().string();
  if (leaf.empty() || leaf == "." || leaf == "..") return platform::os_failure(EINVAL);
  int parent_fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return platform::os_failure(errno);
  Walk walk;
  // The mount of the folder above decides: a folder that is itself a mount point (a disk, or a
  // sync folder still mounted by a client) is not entered.
  if (auto mount = mount_of(parent_fd, ".")) {
    walk.remove_entry(parent_fd, leaf.c_str(), *mount);
  } else {
    walk.note(errno ? errno : EIO);
  }
  ::close(parent_fd);
  if (walk.first_error) return platform::os_failure(walk.first_error);
  return ok();
}

}  // namespace vt::shell
