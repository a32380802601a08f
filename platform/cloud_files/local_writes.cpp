// Programs' reads and writes of placeholders: data brought before it is read, the whole file
// brought before it is changed, and every change counted in the content version.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {

Status LocalCloudFilesImpl::make_available_locked(std::unique_lock<std::mutex>& lock, const Located& at,
                                                  std::int64_t offset, std::int64_t length) {
  auto record = current_record_locked(at);
  if (!record) return record.error();
  if (!*record) return ok();  // a plain file is all on the disk
  if ((*record)->is_directory) return win32_failure(ERROR_ACCESS_DENIED);
  Status available =
      (*record)->hydrated ? ok() : wait_for_data_locked(lock, at, **record, offset, std::min(length, (*record)->base_size));
  if (available) note_use_locked(at);
  return available;
}

void LocalCloudFilesImpl::note_use_locked(const Located& at) {
  constexpr FILETIME_COUNT kHour = 36'000'000'000;
  const auto stored = at.store->find(at.key);
  if (!stored || stored->is_directory) return;
  const Clock& clock = options_.clock ? *options_.clock : system_clock();
  const FILETIME_COUNT now = filetime_from_unix_ns(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock.wall_now().time_since_epoch()).count());
  if (now - stored->last_used < kHour && now >= stored->last_used) return;
  PlaceholderRecord record = *stored;
  record.last_used = now;
  (void)at.store->put(at.key, record);
}

Status LocalCloudFilesImpl::make_available(const std::filesystem::path& path, std::int64_t offset,
                                           std::int64_t length) {
  std::unique_lock lock(mutex_);
  if (offset < 0 || length < 0) return win32_failure(ERROR_INVALID_PARAMETER);
  auto at = locate_locked(path);
  if (!at) return at.error();
  return make_available_locked(lock, *at, offset, length);
}

Status LocalCloudFilesImpl::prepare_for_write(const std::filesystem::path& path, std::int64_t keep_size) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::WriteFile, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  // Cutting a cloud-only file to nothing needs none of its data.
  if (keep_size == 0) return ok();
  const std::int64_t length = keep_size < 0 ? std::numeric_limits<std::int64_t>::max() / 2 : keep_size;
  return make_available_locked(lock, *at, 0, length);
}

Status LocalCloudFilesImpl::content_written(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    auto at = locate_locked(path);
    if (!at) return at.error();
    const auto stored = at->store->find(at->key);
    if (!stored || stored->is_directory) return ok();  // a plain file: the engine's scan finds it
    PlaceholderRecord record = *stored;
    struct stat st;
    if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
    if (!record.hydrated && st.st_size == 0) {
      // Cut to nothing (and perhaps written again): no byte of the cloud's is missing any more.
      record.hydrated = true;
      ::chmod(at->disk.c_str(), record.mode);
    }
    if (record.hydrated) abort_fetches_locked(at->full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
    // On a full disk the program's bytes are in the file all the same: the write stands, and
    // the next look finds the change it could not note here and answers from it.
    if (auto saved = bump_locked(*at, record); !saved && hresult_of(saved.error()) != hresult_from_win32(ERROR_DISK_FULL))
      return saved;
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::attributes_changed(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto at = locate_locked(path);
  if (!at) return at.error();
  const auto stored = at->store->find(at->key);
  if (!stored) return ok();
  PlaceholderRecord record = *stored;
  struct stat st;
  if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
  if (!record.is_directory && !record.hydrated && (st.st_mode & 07777) != 0) {
    // A cloud-only file keeps no permissions on the disk; the ones given are shown instead.
    record.mode = st.st_mode & 07777;
    ::chmod(at->disk.c_str(), 0);
  }
  return rebase_locked(*at, record);
}

Status LocalCloudFilesImpl::write_file(const std::filesystem::path& path, std::int64_t offset, std::string_view data) {
  if (offset < 0) return win32_failure(ERROR_INVALID_PARAMETER);
  if (auto prepared = prepare_for_write(path, -1); !prepared) return prepared;
  auto disk = storage_path(path);
  if (!disk) return disk.error();
  int fd = ::open(disk->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<std::int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return errno_failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return content_written(path);
}

Result<std::uint32_t> LocalCloudFilesImpl::shown_mode(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto at = locate_locked(path);
  if (!at) return at.error();
  struct stat st;
  if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
  auto record = current_record_locked(*at, &st);
  if (!record) return record.error();
  if (!*record) {
    if (is_orphan_placeholder(st)) return win32_failure(ERROR_FILE_NOT_FOUND);
    return st.st_mode & 07777;
  }
  return (*record)->hydrated ? st.st_mode & 07777 : (*record)->mode;
}

Result<int> LocalCloudFilesImpl::open_storage(const std::filesystem::path& path, int flags) {
  std::lock_guard lock(mutex_);
  auto at = locate_locked(path);
  if (!at) return at.error();
  flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(at->disk.c_str(), flags);
  if (fd >= 0) return fd;
  if (errno != EACCES) return errno_failure(errno);
  // Only a cloud-only file is lent the permissions it keeps off the disk, for the moment of
  // the open and under the lock, so no hydration sets them in between; any other file keeps
  // the refusal.
  struct stat st;
  const auto stored = at->store->find(at->key);
  if (!stored || stored->is_directory || stored->hydrated || ::lstat(at->disk.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0)
    return errno_failure(EACCES);
  if (::chmod(at->disk.c_str(), S_IRUSR | S_IWUSR) != 0) return errno_failure(errno);
  fd = ::open(at->disk.c_str(), flags);
  const int error = errno;
  if (fd >= 0) ::fchmod(fd, 0);
  else ::chmod(at->disk.c_str(), 0);
  if (fd < 0) return errno_failure(error);
  return fd;
}

}  // namespace vt::platform::detail
