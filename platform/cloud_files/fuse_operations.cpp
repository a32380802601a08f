// Every program's file system calls on the mounted sync folder, turned into the layer's calls.
// Plain files and folders are served straight from the backing folder; placeholders go
// through the layer, which raises the provider's callbacks and waits for them.
//
// Whether a file's data is on the disk is always asked of the layer, never read from the
// backing file's permissions: a process with the right to override them (root) opens a
// cloud-only file as easily as any other and would read its holes as zeros.
#include "platform/cloud_files/fuse_operations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/cloud_files/cf_errors.h"

namespace vt::platform::fuse_front {

// The failure's errno for a program. `fallback` covers what has no closer meaning.
int errno_of(const Failure& failure, int fallback) {
  const auto hr = static_cast<std::uint32_t>(hresult_of(failure));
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

namespace {
// Only the loop's threads run operations, so a thread that ran one serves the front for good.
thread_local const Front* served = nullptr;
}  // namespace

Front& front() {
  auto* current = static_cast<Front*>(fuse_get_context()->private_data);
  served = current;
  return *current;
}

bool serves(const Front& front) { return served == &front; }

namespace {
std::filesystem::path relative(const char* path) { return std::filesystem::path(path[0] == '/' ? path + 1 : path); }
}  // namespace

std::filesystem::path shown(const char* path) {
  auto rel = relative(path);
  return rel.empty() ? front().root : front().root / rel;
}
std::filesystem::path disk(const char* path) {
  auto rel = relative(path);
  return rel.empty() ? front().backing : front().backing / rel;
}

namespace {

// The kernel sends a file's release after close() has already returned, so a program that
// closes a placeholder and at once deletes or renames it may still find it counted as open.
constexpr int kReleaseRetries = 25;
constexpr auto kReleaseRetryPause = std::chrono::milliseconds(10);
constexpr double kRememberSeconds = 5.0;

// How far ahead of a program's sequential read the backing file is read. Without root the
// kernel reads ahead on the mount by 128 KiB only, and asks for each 128 KiB when the program
// reaches it: unless the backing file's next megabytes are on their way already, every request
// waits for the disk.
constexpr std::int64_t kBackingReadAhead = 8 << 20;
// How far ahead of such a program the mount's own pages are asked for (see MountAhead). The
// program's reads that find them cached never reach this process, so the next stretch is asked
// for when it reaches the end of this one: the wider it is, the rarer that wait.
constexpr std::int64_t kMountReadAhead = 8 << 20;
constexpr unsigned kMaxBackground = 48;

struct Handle {
  int fd = -1;
  std::unique_ptr<OpenFile> held;  // counts this program as a holder of the placeholder
  bool placeholder = false;
  bool available = true;  // the whole file is on the disk
  bool ahead = false;     // the mount's own read-ahead holds it, not a program
  ino_t inode = 0;
  // Where the last read ended and how far the backing file has been asked to be read ahead;
  // reads of one handle arrive on several threads at once.
  std::atomic<std::int64_t> read_end{0};
  std::atomic<std::int64_t> advised_until{0};
  std::atomic<std::int64_t> mount_asked_until{0};
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

Handle* handle_of(const fuse_file_info* fi) { return fi ? reinterpret_cast<Handle*>(fi->fh) : nullptr; }

bool is_sharing_refusal(const Status& status) {
  return !status && errno_of(status.error(), 0) == EBUSY;
}

// Runs a delete or rename again while the only obstacle is a holder that closed the file a
// moment ago and whose release is still on its way.
template <class Operation>
Status once_released(Operation operation) {
  Status result = operation();
  for (int i = 0; i < kReleaseRetries && is_sharing_refusal(result); ++i) {
    std::this_thread::sleep_for(kReleaseRetryPause);
    result = operation();
  }
  return result;
}

// A cloud-only file keeps no permissions on the disk: it shows the ones the layer remembers,
// or is not shown at all when its record was lost.
int fix_mode(const std::filesystem::path& shown_path, struct stat* st) {
  if (!S_ISREG(st->st_mode) || (st->st_mode & 07777) != 0) return 0;
  auto mode = front().layer->shown_mode(shown_path);
  if (!mode) return errno_of(mode.error(), 0) == ENOENT ? -ENOENT : 0;
  st->st_mode = (st->st_mode & ~07777u) | *mode;
  return 0;
}

void* init(fuse_conn_info* conn, fuse_config* cfg) {
  // The mount option's value again: libfuse refuses the mount when the two differ.
  conn->max_read = kMaxReadBytes;
  cfg->use_ino = 1;
  cfg->hard_remove = 1;  // an open file's unlink is no rename to a hidden name
  // Paths on every call: the layer knows files by the path the user sees. Only an unlinked
  // file that is still open comes without one; its handle serves it.
  cfg->nullpath_ok = 0;
  // What the kernel remembers of an item lasts long enough for a listing of many items to
  // be looked at item by item without coming back here. The layer's own changes (the
  // engine's) are forgotten at once (see the mount's forgetter); what another hand changes in
  // the backing folder shows within this bound.
  cfg->entry_timeout = kRememberSeconds;
  cfg->attr_timeout = kRememberSeconds;
  cfg->negative_timeout = 0;
  // Whether the page cache survives a close and a new open is decided at each open (see
  // KeptPages): libfuse's own rule looks at size and modification time only, which a new
  // version put in place by the layer may well keep.
  // A truncating open arrives as open and a separate truncate, which goes through the layer
  // like every other change of content.
  conn->want &= ~FUSE_CAP_ATOMIC_O_TRUNC;
  // A listing always brings every item's attributes along, so `ls -l` and file managers do
  // not come back for each item: every trip here costs two switches between processes.
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // Only what the kernel offers may be asked for: anything else fails the handshake, and
  // the kernel then refuses every request with "Connection refused".
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_READ) conn->want |= FUSE_CAP_SPLICE_READ;
  // Read-ahead requests in flight at once (the kernel's default is 12): the mount's own
  // read-ahead keeps a few megabytes of them going for each program reading a file through.
  conn->max_background = kMaxBackground;
  conn->congestion_threshold = kMaxBackground * 3 / 4;
  return fuse_get_context()->private_data;
}

// Fills `st` through `look` (a stat of the backing file) with what programs are shown. A file
// without permissions is one the layer may be making or freeing right now: its answer comes
// once that is done, so the file is looked at again after it. The first look may have caught a
// new placeholder before it was grown to its size, and the kernel would remember that size 0
// and end every read of the file at once.
template <class Look>
int settled_look(const std::filesystem::path& shown_path, struct stat* st, Look look) {
  if (look(st) != 0) return -errno;
  if (!S_ISREG(st->st_mode) || (st->st_mode & 07777) != 0) return 0;
  if (int fixed = fix_mode(shown_path, st)) return fixed;
  struct stat again;
  if (look(&again) != 0) return -errno;
  const mode_t shown_mode = st->st_mode;
  *st = again;
  if ((again.st_mode & 07777) == 0) st->st_mode = shown_mode;
  return 0;
}

int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (!path) {  // an unlinked file still open: its handle serves it
    if (!handle) return -EBADF;
    return ::fstat(handle->fd, st) == 0 ? 0 : -errno;
  }
  return settled_look(shown(path), st, [&](struct stat* into) {
    return handle ? ::fstat(handle->fd, into) : ::lstat(disk(path).c_str(), into);
  });
}

// An open folder: listings go on from where the kernel's buffer was full, so every item
// comes with its attributes and the kernel needs no lookup of its own for it.
struct Folder {
  DIR* dir = nullptr;
  dirent* pending = nullptr;  // read, not yet handed over
  off_t offset = 0;
  ~Folder() {
    if (dir) ::closedir(dir);
  }
};

int opendir(const char* path, fuse_file_info* fi) {
  auto folder = std::make_unique<Folder>();
  folder->dir = ::opendir(disk(path).c_str());
  if (!folder->dir) return -errno;
  fi->fh = reinterpret_cast<std::uint64_t>(folder.release());
  return 0;
}

int releasedir(const char*, fuse_file_info* fi) {
  delete reinterpret_cast<Folder*>(fi->fh);
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags) {
  auto* folder = reinterpret_cast<Folder*>(fi->fh);
  if (offset != folder->offset) {
    ::seekdir(folder->dir, offset);
    folder->pending = nullptr;
    folder->offset = offset;
  }
  const std::filesystem::path shown_folder = path ? shown(path) : std::filesystem::path();
  for (;;) {
    if (!folder->pending && !(folder->pending = ::readdir(folder->dir))) break;
    dirent* entry = folder->pending;
    const off_t next = entry->d_off;
    struct stat st {};
    const std::string_view name = entry->d_name;
    // An item gone meanwhile, or a cloud-only file whose record was lost, is not shown.
    auto look = [&](struct stat* into) {
      return ::fstatat(::dirfd(folder->dir), entry->d_name, into, AT_SYMLINK_NOFOLLOW);
    };
    const bool shown_item = (name == "." || name == ".." || !path) ? look(&st) == 0
                                                                   : settled_look(shown_folder / name, &st, look) == 0;
    if (shown_item && fill(buffer, entry->d_name, &st, next, FUSE_FILL_DIR_PLUS)) break;  // the buffer is full
    folder->pending = nullptr;
    folder->offset = next;
  }
  return 0;
}

// Before a change: the whole file on the disk (a truncate to `keep_size` needs only what it
// keeps).
int before_change(const char* path, Handle* handle, std::int64_t keep_size) {
  if (!path || (handle && handle->available)) return 0;
  if (auto prepared = front().layer->prepare_for_write(shown(path), keep_size); !prepared)
    return -errno_of(prepared.error(), EIO);
  if (handle && keep_size < 0) handle->available = true;
  return 0;
}
// After a change: counted, so in-sync ends and the content version grows.
int after_change(const char* path) {
  if (!path) return 0;
  if (auto noted = front().layer->content_written(shown(path)); !noted) return -errno_of(noted.error(), EIO);
  return 0;
}

// A cloud-only file keeps no permissions on the disk; without the right to override them this
// process opens it through the layer, which lends them for the moment.
int open_disk(const char* path, int flags) {
  const int fd = ::open(disk(path).c_str(), flags);
  if (fd >= 0 || errno != EACCES) return fd >= 0 ? fd : -errno;
  auto opened = front().layer->open_storage(shown(path), flags);
  return opened ? *opened : -errno_of(opened.error(), EACCES);
}

int truncate_disk(const char* path, off_t size) {
  const int fd = open_disk(path, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fd;
  const int result = ::ftruncate(fd, size) == 0 ? 0 : -errno;
  ::close(fd);
  return result;
}

int open_handle(const char* path, int flags, mode_t mode, bool create, fuse_file_info* fi) {
  auto handle = std::make_unique<Handle>();
  const int open_flags = (flags & ~(O_TRUNC | O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC | O_NOFOLLOW;
  if (create) {
    handle->fd = ::open(disk(path).c_str(), open_flags | O_CREAT | O_EXCL, mode);
    if (handle->fd < 0 && (errno != EEXIST || (flags & O_EXCL))) return -errno;
  }
  if (handle->fd < 0) {
    const int fd = open_disk(path, open_flags);
    if (fd < 0) return fd;
    handle->fd = fd;
    // An existing file: the layer tells whether it is a placeholder and whether its data is
    // here. Asked once the file is open: from then on nobody frees its data (a dehydration
    // needs the file closed everywhere).
    auto found = front().layer->get_file_attributes(shown(path));
    if (!found) return -errno_of(found.error(), EIO);
    handle->placeholder = found->reparse_tag == IO_REPARSE_TAG_CLOUD && !(found->file_attributes & FILE_ATTRIBUTE_DIRECTORY);
    handle->available = !(found->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
    // The mount's read-ahead is a guess: it never has a file fetched.
    handle->ahead = front().mount_ahead.own(fuse_get_context()->pid);
    if (handle->ahead && !handle->available) return -EAGAIN;

    // A file read before and unchanged since is read again from the kernel's pages. Pages not
    // kept are dropped now and read again from the file as it is: remembered at once, as the
    // close of a program that reads the file twice in a row may arrive after its next open.
    struct stat st;
    if (::fstat(handle->fd, &st) == 0) {
      handle->inode = st.st_ino;
      // The read-ahead opens a file a program holds open: what that program's open decided of
      // the pages stands.
      fi->keep_cache = handle->ahead || (handle->available && !(flags & O_TRUNC) && front().kept_pages.still_valid(st));
      if (!handle->ahead) front().kept_pages.remember(st);
    }
    if (handle->placeholder && !handle->ahead) {
      auto held = front().layer->open_file(shown(path));
      if (!held) return -errno_of(held.error(), EIO);
      handle->held = std::move(*held);
    }
    if ((flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY) {
      if (int failed = before_change(path, nullptr, 0)) return failed;
      if (::ftruncate(handle->fd, 0) != 0) return -errno;
      if (int failed = after_change(path)) return failed;
      handle->available = true;
    }
  }
  fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
  std::lock_guard lock(front().handles_mutex);
  front().handles.insert(fi->fh);
  return 0;
}

int open(const char* path, fuse_file_info* fi) { return open_handle(path, fi->flags, 0, false, fi); }
int create(const char* path, mode_t mode, fuse_file_info* fi) { return open_handle(path, fi->flags, mode, true, fi); }

int release(const char*, fuse_file_info* fi) {
  {
    std::lock_guard lock(front().handles_mutex);
    front().handles.erase(fi->fh);
  }
  // Whatever the kernel read or wrote through this handle is what the backing file holds now.
  struct stat st;
  if (::fstat(handle_of(fi)->fd, &st) == 0) front().kept_pages.remember(st);
  if (!handle_of(fi)->ahead && handle_of(fi)->inode != 0) front().mount_ahead.forget(handle_of(fi)->inode);
  delete handle_of(fi);
  return 0;
}

// Keeps the backing file read ahead of a program that reads it from start to end. Reads that
// jump about are left to the kernel: reading megabytes ahead of them would only cost the disk.
// Whether the read follows the one before.
bool read_backing_ahead(Handle& handle, off_t offset, size_t size) {
  const std::int64_t end = offset + static_cast<std::int64_t>(size);
  const std::int64_t previous_end = handle.read_end.exchange(end, std::memory_order_relaxed);
  // The kernel's read-ahead requests may overtake one another by a request or two.
  const bool in_order = offset == 0 || std::abs(offset - previous_end) <= 2 * static_cast<std::int64_t>(kMaxReadBytes);
  if (!in_order) return false;
  std::int64_t until = handle.advised_until.load(std::memory_order_relaxed);
  if (end + kBackingReadAhead / 2 <= until) return true;
  const std::int64_t from = std::max(until, end);
  const std::int64_t to = end + kBackingReadAhead;
  if (!handle.advised_until.compare_exchange_strong(until, to, std::memory_order_relaxed)) return true;  // another thread did
  // Starts the reads and returns; pages already cached cost a look each.
  (void)::posix_fadvise(handle.fd, from, to - from, POSIX_FADV_WILLNEED);
  return true;
}

// Has the mount's next pages asked for on the program's behalf, a few megabytes at a time.
void read_mount_ahead(Handle& handle, const char* path, std::int64_t end) {
  std::int64_t until = handle.mount_asked_until.load(std::memory_order_relaxed);
  if (end + kMountReadAhead / 2 <= until) return;
  const std::int64_t from = std::max(until, end);
  const std::int64_t to = end + kMountReadAhead;
  if (!handle.mount_asked_until.compare_exchange_strong(until, to, std::memory_order_relaxed)) return;
  front().mount_ahead.want(path, handle.inode, from, to);
}

int read_buf(const char* path, fuse_bufvec** out, size_t size, off_t offset, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (!handle->available) {
    // A file gone from every folder can no longer be fetched: its holes are no data.
    if (!path) return -EIO;
    if (auto fetched = front().layer->make_available(shown(path), offset, static_cast<std::int64_t>(size)); !fetched)
      return -EIO;
    auto found = front().layer->get_file_attributes(shown(path));
    handle->available = found && !(found->file_attributes & FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS);
  }
  // A program that reads only a file's head (a file manager's preview, `file`) makes one request:
  // the mount's pages are read ahead from the second request in order on.
  if (handle->available && read_backing_ahead(*handle, offset, size) && offset > 0 && !handle->ahead && path &&
      handle->inode != 0 && front().mount_ahead.running())
    read_mount_ahead(*handle, path, offset + static_cast<std::int64_t>(size));
  auto* vec = static_cast<fuse_bufvec*>(std::malloc(sizeof(fuse_bufvec)));
  if (!vec) return -ENOMEM;
  *vec = FUSE_BUFVEC_INIT(size);
  vec->buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  vec->buf[0].fd = handle->fd;
  vec->buf[0].pos = offset;
  *out = vec;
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
  if (int failed = before_change(path, handle, size)) return failed;
  if (handle) {
    if (::ftruncate(handle->fd, size) != 0) return -errno;
  } else if (int failed = truncate_disk(path, size)) {
    return failed;
  }
  return after_change(path);
}

int fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  if (!handle) return -EBADF;
  if (int failed = before_change(path, handle, -1)) return failed;
  if (::fallocate(handle->fd, mode, offset, length) != 0) return -errno;
  return after_change(path);
}

int fsync(const char*, int data_only, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  return (data_only ? ::fdatasync(handle->fd) : ::fsync(handle->fd)) == 0 ? 0 : -errno;
}

// A refusal by the provider is a denied access; a provider that does not answer in time
// leaves the program a time-out.
int remove(const char* path) {
  const std::filesystem::path item = shown(path);
  Status removed = once_released([&] { return front().layer->remove_entry(item); });
  return removed ? 0 : -errno_of(removed.error(), EACCES);
}

int rename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  const std::filesystem::path source = shown(from), target = shown(to);
  Status moved = once_released([&] {
    return (flags & RENAME_NOREPLACE) ? front().layer->move_item(source, target)
                                      : front().layer->replace_item(source, target);
  });
  return moved ? 0 : -errno_of(moved.error(), EACCES);
}

int mkdir(const char* path, mode_t mode) { return ::mkdir(disk(path).c_str(), mode) == 0 ? 0 : -errno; }
int symlink(const char* target, const char* path) { return ::symlink(target, disk(path).c_str()) == 0 ? 0 : -errno; }
int readlink(const char* path, char* buffer, size_t size) {
  if (size == 0) return -EINVAL;
  const ssize_t n = ::readlink(disk(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}
// The folder takes no hard links, as cloud folders may refuse them: the provider knows each file
// by one place, and freeing one name's data would leave every other name reading zeros. A plain
// file refused too, since once uploaded it becomes a placeholder.
int link(const char*, const char*) { return -EPERM; }

int attributes_done(const char* path, int result) {
  if (result != 0 || !path) return result;
  (void)front().layer->attributes_changed(shown(path));
  return 0;
}
int chmod(const char* path, mode_t mode, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  const int result = handle ? ::fchmod(handle->fd, mode) : ::chmod(disk(path).c_str(), mode);
  return attributes_done(path, result == 0 ? 0 : -errno);
}
int chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  const int result = handle ? ::fchown(handle->fd, uid, gid) : ::lchown(disk(path).c_str(), uid, gid);
  return attributes_done(path, result == 0 ? 0 : -errno);
}
int utimens(const char* path, const struct timespec times[2], fuse_file_info* fi) {
  Handle* handle = handle_of(fi);
  const int result =
      handle ? ::futimens(handle->fd, times) : ::utimensat(AT_FDCWD, disk(path).c_str(), times, AT_SYMLINK_NOFOLLOW);
  return attributes_done(path, result == 0 ? 0 : -errno);
}

int statfs(const char*, struct statvfs* st) { return ::statvfs(front().backing.c_str(), st) == 0 ? 0 : -errno; }

}  // namespace

void release_all_handles(Front& front) {
  std::set<std::uint64_t> left;
  {
    std::lock_guard lock(front.handles_mutex);
    left.swap(front.handles);
  }
  for (std::uint64_t fh : left) delete reinterpret_cast<Handle*>(fh);
}

fuse_operations operations() {
  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.opendir = opendir;
  ops.readdir = readdir;
  ops.releasedir = releasedir;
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
  add_attribute_operations(ops);
  return ops;
}

}  // namespace vt::platform::fuse_front
