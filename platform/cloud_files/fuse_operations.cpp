// Every program's file system calls on the mounted sync folder, turned into the layer's calls.
// Plain files and folders are served straight from the backing folder; placeholders go
// through the layer, which raises the provider's callbacks and waits for them.
#include "platform/cloud_files/fuse_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform::fuse_front {
namespace {

constexpr std::int64_t kWholeFile = std::numeric_limits<std::int64_t>::max() / 2;
constexpr std::string_view kStateName = "user.varnotek.state";
constexpr std::string_view kInSyncName = "user.varnotek.in_sync";
constexpr std::string_view kPinName = "user.varnotek.pin";
constexpr std::string_view kOwnPrefix = "user.varnotek.";

struct Handle {
  int fd = -1;
  std::unique_ptr<OpenFile> held;  // counts this program as a holder of the file
  bool available = false;          // the whole file is on the disk
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

Front& front() { return *static_cast<Front*>(fuse_get_context()->private_data); }
Handle* handle_of(const fuse_file_info* fi) { return fi ? reinterpret_cast<Handle*>(fi->fh) : nullptr; }

std::filesystem::path relative(const char* path) { return std::filesystem::path(path[0] == '/' ? path + 1 : path); }
std::filesystem::path shown(const char* path) {
  auto rel = relative(path);
  return rel.empty() ? front().root : front().root / rel;
}
std::filesystem::path disk(const char* path) {
  auto rel = relative(path);
  return rel.empty() ? front().backing : front().backing / rel;
}

// The errno a program sees for the layer's failure. `fallback` covers what has no closer
// meaning (a failed fetch is an input/output error of the read).
int errno_of(const Failure& failure, int fallback = EIO) {
  const auto hr = static_cast<std::uint32_t>(failure.code);
  if ((hr & 0xFFFF0000u) != 0x80070000u) return fallback;
  switch (hr & 0xFFFFu) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CLOUD_FILE_UNSUCCESSFUL:
    case ERROR_CLOUD_FILE_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_CLOUD_FILE_IN_USE: return EBUSY;
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    case ERROR_DISK_FULL: return ENOSPC;
    case ERROR_CLOUD_FILE_REQUEST_TIMEOUT: return ETIMEDOUT;
    default: return fallback;
  }
}

// A cloud-only file keeps no permissions on the disk: it shows the ones the layer remembers,
// or nothing at all when its record was lost.
int fix_mode(const char* path, struct stat* st) {
  if (!S_ISREG(st->st_mode) || (st->st_mode & 07777) != 0) return 0;
  auto mode = front().layer->shown_mode(shown(path));
  if (!mode) return errno_of(mode.error(), ENOENT) == ENOENT ? -ENOENT : 0;
  st->st_mode = (st->st_mode & ~07777u) | *mode;
  return 0;
}

void* init(fuse_conn_info* conn, fuse_config* cfg) {
  cfg->use_ino = 1;
  cfg->hard_remove = 1;  // an open file's unlink is no rename to a hidden name
  cfg->nullpath_ok = 1;
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 0;
  // Large requests: reads and writes of 1 MiB, data moved by splice where the kernel can.
  (void)conn;
  return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (handle && handle->fd >= 0 ? ::fstat(handle->fd, st) != 0 : ::lstat(disk(path).c_str(), st) != 0) return -errno;
  return path ? fix_mode(path, st) : 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  DIR* dir = ::opendir(disk(path).c_str());
  if (!dir) return -errno;
  const std::string base = path;
  while (dirent* entry = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string name = entry->d_name;
    if (name != "." && name != ".." &&
        fix_mode((base == "/" ? "/" + name : base + "/" + name).c_str(), &st) != 0)
      continue;
    if (fill(buffer, entry->d_name, &st, 0, FUSE_FILL_DIR_PLUS)) break;
  }
  ::closedir(dir);
  return 0;
}

int open_handle(const char* path, int flags, mode_t mode, bool create, fuse_file_info* fi) {
  auto handle = std::make_unique<Handle>();
  const int open_flags = (flags & ~(O_TRUNC | O_NOCTTY)) | O_CLOEXEC | O_NOFOLLOW;
  handle->fd = create ? ::open(disk(path).c_str(), open_flags | O_CREAT, mode) : ::open(disk(path).c_str(), open_flags);
  if (handle->fd < 0 && errno == EACCES && !create) {
    // A cloud-only file has no permissions on the disk until its data is there.
    if (auto fetched = front().layer->make_available(shown(path), 0, kWholeFile); !fetched) return -errno_of(fetched.error());
    handle->available = true;
    handle->fd = ::open(disk(path).c_str(), open_flags);
  }
  if (handle->fd < 0) return -errno;
  auto held = front().layer->open_file(shown(path));
  if (!held) return -errno_of(held.error());
  handle->held = std::move(*held);
  handle->available = handle->available || create;
  fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
  return 0;
}

int open(const char* path, fuse_file_info* fi) { return open_handle(path, fi->flags, 0, false, fi); }
int create(const char* path, mode_t mode, fuse_file_info* fi) { return open_handle(path, fi->flags, mode, true, fi); }

int release(const char*, fuse_file_info* fi) {
  delete handle_of(fi);
  return 0;
}

int read_buf(const char* path, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (!handle->available && path) {
    if (auto fetched = front().layer->make_available(shown(path), 0, kWholeFile); !fetched)
      return -errno_of(fetched.error());
    handle->available = true;
  }
  auto* vec = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
  if (!vec) return -ENOMEM;
  *vec = FUSE_BUFVEC_INIT(size);
  vec->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  vec->buf[0].fd = handle->fd;
  vec->buf[0].pos = offset;
  *out = vec;
  return 0;
}

// Before a change: the whole file on the disk. After it: the change counted.
int before_change(const char* path, Handle* handle, std::int64_t keep_size) {
  if (!path || (handle && handle->available)) return 0;
  if (auto prepared = front().layer->prepare_for_write(shown(path), keep_size); !prepared)
    return -errno_of(prepared.error());
  if (handle && keep_size < 0) handle->available = true;
  return 0;
}
int after_change(const char* path) {
  if (!path) return 0;
  if (auto noted = front().layer->content_written(shown(path)); !noted) return -errno_of(noted.error());
  return 0;
}

int write_buf(const char* path, fuse_bufvec* buffer, off_t offset, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (int failed = before_change(path, handle, -1)) return failed;
  fuse_bufvec target = FUSE_BUFVEC_INIT(fuse_buf_size(buffer));
  target.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  target.buf[0].fd = handle->fd;
  target.buf[0].pos = offset;
  const ssize_t written = fuse_buf_copy(&target, buffer, FUSE_BUF_SPLICE_NONBLOCK);
  if (written < 0) return static_cast<int>(written);
  if (int failed = after_change(path)) return failed;
  return static_cast<int>(written);
}

int truncate(const char* path, off_t size, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (int failed = before_change(path, nullptr, size)) return failed;
  if (handle ? ::ftruncate(handle->fd, size) != 0 : ::truncate(disk(path).c_str(), size) != 0) return -errno;
  return after_change(path);
}

int fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (int failed = before_change(path, handle, -1)) return failed;
  if (::fallocate(handle->fd, mode, offset, length) != 0) return -errno;
  return after_change(path);
}

int fsync(const char*, int data_only, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  return (data_only ? ::fdatasync(handle->fd) : ::fsync(handle->fd)) == 0 ? 0 : -errno;
}

int remove(const char* path) {
  if (auto removed = front().layer->remove_entry(shown(path)); !removed) return -errno_of(removed.error(), EACCES);
  return 0;
}

int rename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  Status moved = (flags & RENAME_NOREPLACE) ? front().layer->move_item(shown(from), shown(to))
                                            : front().layer->replace_item(shown(from), shown(to));
  return moved ? 0 : -errno_of(moved.error(), EACCES);
}

int mkdir(const char* path, mode_t mode) { return ::mkdir(disk(path).c_str(), mode) == 0 ? 0 : -errno; }
int symlink(const char* target, const char* path) { return ::symlink(target, disk(path).c_str()) == 0 ? 0 : -errno; }
int readlink(const char* path, char* buffer, size_t size) {
  const ssize_t n = ::readlink(disk(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}
int link(const char* from, const char* to) {
  // Placeholders take no second name: the provider knows each by one place.
  if (front().layer->get_placeholder_info(shown(from))) return -EPERM;
  return ::link(disk(from).c_str(), disk(to).c_str()) == 0 ? 0 : -errno;
}

int attributes_done(const char* path, int result) {
  if (result != 0 || !path) return result;
  (void)front().layer->attributes_changed(shown(path));
  return 0;
}
int chmod(const char* path, mode_t mode, fuse_file_info*) {
  return attributes_done(path, ::chmod(disk(path).c_str(), mode) == 0 ? 0 : -errno);
}
int chown(const char* path, uid_t uid, gid_t gid, fuse_file_info*) {
  return attributes_done(path, ::lchown(disk(path).c_str(), uid, gid) == 0 ? 0 : -errno);
}
int utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  const int result = handle ? ::futimens(handle->fd, times) : ::utimensat(AT_FDCWD, disk(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  return attributes_done(path, result == 0 ? 0 : -errno);
}

int statfs(const char*, struct statvfs* st) { return ::statvfs(front().backing.c_str(), st) == 0 ? 0 : -errno; }

// The state and pin of a placeholder as extended attributes; setting the pin stands in for the
// file manager's "always keep on this device" and "free up space".
std::string own_value(const char* path, std::string_view name, int& error) {
  auto info = front().layer->get_placeholder_info(shown(path));
  if (!info) {
    error = ENODATA;
    return {};
  }
  if (name == kPinName)
    return info->pin_state == CF_PIN_STATE_PINNED ? "pinned" : info->pin_state == CF_PIN_STATE_UNPINNED ? "unpinned" : "unspecified";
  if (name == kInSyncName) return info->in_sync_state == CF_IN_SYNC_STATE_IN_SYNC ? "yes" : "no";
  auto attributes = front().layer->get_file_attributes(shown(path));
  return attributes && (attributes->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS) ? "cloud-only" : "on-device";
}

int getxattr(const char* path, const char* name, char* value, size_t size) {
  const std::string_view wanted = name;
  if (wanted.starts_with(kOwnPrefix)) {
    if (wanted != kStateName && wanted != kInSyncName && wanted != kPinName) return -ENODATA;
    int error = 0;
    const std::string text = own_value(path, wanted, error);
    if (error) return -error;
    if (size == 0) return static_cast<int>(text.size());
    if (size < text.size()) return -ERANGE;
    std::memcpy(value, text.data(), text.size());
    return static_cast<int>(text.size());
  }
  const ssize_t n = ::lgetxattr(disk(path).c_str(), name, value, size);
  return n < 0 ? -errno : static_cast<int>(n);
}

int setxattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  const std::string_view wanted = name;
  if (!wanted.starts_with(kOwnPrefix)) return ::lsetxattr(disk(path).c_str(), name, value, size, flags) == 0 ? 0 : -errno;
  if (wanted != kPinName) return -EPERM;
  const std::string text(value, size);
  CF_PIN_STATE state;
  if (text == "pinned") state = CF_PIN_STATE_PINNED;
  else if (text == "unpinned") state = CF_PIN_STATE_UNPINNED;
  else if (text == "unspecified") state = CF_PIN_STATE_UNSPECIFIED;
  else return -EINVAL;
  struct stat st;
  if (::lstat(disk(path).c_str(), &st) != 0) return -errno;
  // A folder's mark reaches everything in it, as the file manager's does.
  const auto set = front().layer->set_pin_state(shown(path), state, S_ISDIR(st.st_mode) ? CF_SET_PIN_FLAG_RECURSE : CF_SET_PIN_FLAG_NONE);
  return set ? 0 : -errno_of(set.error(), ENOTSUP);
}

int listxattr(const char* path, char* list, size_t size) {
  std::string names;
  const ssize_t n = ::llistxattr(disk(path).c_str(), nullptr, 0);
  if (n > 0) {
    names.resize(static_cast<std::size_t>(n));
    const ssize_t got = ::llistxattr(disk(path).c_str(), names.data(), names.size());
    names.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  if (front().layer->get_placeholder_info(shown(path)))
    for (auto own : {kStateName, kInSyncName, kPinName}) names.append(own).push_back('\0');
  if (size == 0) return static_cast<int>(names.size());
  if (size < names.size()) return -ERANGE;
  std::memcpy(list, names.data(), names.size());
  return static_cast<int>(names.size());
}

int removexattr(const char* path, const char* name) {
  if (std::string_view(name).starts_with(kOwnPrefix)) return -EPERM;
  return ::lremovexattr(disk(path).c_str(), name) == 0 ? 0 : -errno;
}

}  // namespace

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.create = create;
  ops.release = release;
  ops.read_buf = read_buf;
  ops.write_buf = write_buf;
  ops.truncate = truncate;
  ops.fallocate = fallocate;
  ops.fsync = fsync;
  ops.unlink = remove;
  ops.rmdir = remove;
  ops.rename = rename;
  ops.mkdir = mkdir;
  ops.symlink = symlink;
  ops.readlink = readlink;
  ops.link = link;
  ops.chmod = chmod;
  ops.chown = chown;
  ops.utimens = utimens;
  ops.statfs = statfs;
  ops.getxattr = getxattr;
  ops.setxattr = setxattr;
  ops.listxattr = listxattr;
  ops.removexattr = removexattr;
  return ops;
}

}  // namespace vt::platform::fuse_front
