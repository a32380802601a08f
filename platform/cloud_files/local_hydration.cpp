// Fetching a placeholder's data through the provider, freeing it again, and the waits for the
// provider's answers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

std::int64_t align_down(std::int64_t value) { return value - value % kTransferAlignment; }
std::int64_t align_up(std::int64_t value) { return align_down(value + kTransferAlignment - 1); }

// Waits are cut into slices so that a test's clock, which moves without waking anyone, is
// looked at again soon.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// Opens the layer's own file for writing; a cloud-only file has no permissions, which binds
// its owner too, so the owner lends itself the right to write for the moment.
int open_for_layer(const std::filesystem::path& disk) {
  int fd = ::open(disk.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  if (::chmod(disk.c_str(), S_IWUSR) != 0) return -1;
  fd = ::open(disk.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) ::fchmod(fd, 0);
  else ::chmod(disk.c_str(), 0);
  errno = error;
  return fd;
}

Status write_range(int fd, const std::byte* data, std::int64_t offset, std::int64_t length) {
  std::int64_t written = 0;
  while (written < length) {
    ssize_t n = ::pwrite(fd, data + written, static_cast<std::size_t>(length - written), offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno_failure(n < 0 ? errno : EIO);
    written += n;
  }
  return ok();
}

// Writes only into the holes of [offset, offset+length): what a program already wrote into a
// cloud-only file stays, and only the missing bytes come from the cloud.
Status write_holes(int fd, const std::byte* data, std::int64_t offset, std::int64_t length) {
  const std::int64_t end = offset + length;
  std::int64_t at = offset;
  while (at < end) {
    off_t hole = ::lseek(fd, at, SEEK_HOLE);
    if (hole < 0) return errno_failure(errno);
    if (hole >= end) break;
    off_t data_start = ::lseek(fd, hole, SEEK_DATA);
    const std::int64_t hole_end = data_start < 0 ? end : std::min<std::int64_t>(data_start, end);
    if (auto written = write_range(fd, data + (hole - offset), hole, hole_end - hole); !written) return written;
    at = hole_end;
  }
  return ok();
}

}  // namespace

void LocalCloudFilesImpl::abort_fetches_locked(const std::string& path, HRESULT why) {
  bool any = false;
  for (auto it = fetches_.begin(); it != fetches_.end();) {
    if (it->second->path == path) {
      it->second->failure = why;
      it = fetches_.erase(it);
      any = true;
    } else {
      ++it;
    }
  }
  arrived_.erase(path);
  if (any) changed_.notify_all();
}

Status LocalCloudFilesImpl::wait_for_data_locked(std::unique_lock<std::mutex>& lock, const Located& at,
                                                 const PlaceholderRecord& record, std::int64_t offset,
                                                 std::int64_t length) {
  const std::string path = at.full.string();
  const std::int64_t size = record.base_size;
  const std::int64_t start = std::min(offset, size), end = std::min(size, offset + length);
  if (start >= end) return ok();
  auto connection = connection_for_locked(at.root.path);
  if (!connection) return win32_failure(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
  const Clock& clock = options_.clock ? *options_.clock : system_clock();

  // One fetch serves every reader whose bytes it will bring.
  std::shared_ptr<FetchSession> session;
  for (const auto& [key, candidate] : fetches_)
    if (candidate->path == path && candidate->required_start <= start && candidate->required_end >= end)
      session = candidate;
  if (!session) {
    session = std::make_shared<FetchSession>();
    session->connection = *connection;
    session->path = path;
    session->file_size = size;
    const bool whole_file = at.root.hydration_policy == StorageProviderHydrationPolicy::Full ||
                            at.root.hydration_policy == StorageProviderHydrationPolicy::AlwaysFull;
    session->required_start = whole_file ? 0 : align_down(start);
    session->required_end = whole_file ? size : std::min(size, align_up(end));
    session->last_progress = clock.steady_now();
    CallbackInfo info = callback_info_locked(*connection, at, record, size);
    session->transfer_key = info.transfer_key;
    session->request_key = info.request_key;
    fetches_[session->transfer_key] = session;
    FetchDataParameters params{session->required_start, session->required_end - session->required_start};
    // Without a fetch callback nobody will answer: the read runs into its time-out, as it
    // would with a provider that never responds.
    deliver_locked(*connection, CF_CALLBACK_TYPE_FETCH_DATA, std::move(info), params);
  }

  auto arrived = [&] {
    auto it = arrived_.find(path);
    return session->done || (it != arrived_.end() && it->second.covers(start, end));
  };
  // The time-out counts from the last data that arrived: a large file that keeps coming is
  // never cut off, a provider that stops answering is.
  while (!arrived() && session->failure == S_OK) {
    if (clock.steady_now() - session->last_progress >= options_.callback_timeout) {
      session->failure = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT);
      fetches_.erase(session->transfer_key);
      break;
    }
    changed_.wait_for(lock, kWaitSlice);
  }
  if (arrived()) return ok();
  return cf_failure(session->failure);
}

Status LocalCloudFilesImpl::transfer_locked(const OperationInfo& info, const TransferDataParameters& params) {
  auto found = fetches_.find(info.transfer_key);
  if (found == fetches_.end()) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  std::shared_ptr<FetchSession> session = found->second;
  if (session->connection != info.connection_key || session->request_key != info.request_key)
    return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

  if (params.completion_status != STATUS_SUCCESS) {
    // The provider gave up: the program's read fails.
    session->failure = hresult_from_win32(ERROR_CLOUD_FILE_UNSUCCESSFUL);
    fetches_.erase(found);
    changed_.notify_all();
    return ok();
  }
  const std::int64_t offset = params.offset, length = params.length;
  if (offset < 0 || length <= 0 || static_cast<std::int64_t>(params.buffer.size()) < length)
    return win32_failure(ERROR_INVALID_PARAMETER);
  if (offset % kTransferAlignment != 0 || offset + length > session->file_size ||
      (length % kTransferAlignment != 0 && offset + length != session->file_size))
    return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

  auto at = locate_locked(session->path);
  if (!at) return at.error();
  auto current = current_record_locked(*at);
  if (!current) return current.error();
  // The file was changed, removed or freed while the data was on its way.
  if (!*current || (*current)->hydrated || (*current)->base_size != session->file_size ||
      fetches_.count(info.transfer_key) == 0)
    return win32_failure(ERROR_CLOUD_FILE_REQUEST_ABORTED);
  PlaceholderRecord record = **current;

  int fd = open_for_layer(at->disk);
  if (fd < 0) return errno_failure(errno);
  // Through this one descriptor: the file must still be the one the record describes (a
  // program's change since the last look is taken in first), then the data, then the times
  // put back, as bringing data is no change by a program.
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_ino != record.base_inode || st.st_size != record.base_size) {
    ::close(fd);
    return win32_failure(ERROR_CLOUD_FILE_REQUEST_ABORTED);
  }
  const bool mixed = !record.in_sync;  // a program wrote into the cloud-only file
  Status written = mixed ? write_holes(fd, params.buffer.data(), offset, length)
                         : write_range(fd, params.buffer.data(), offset, length);
  if (written) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
  }

  RangeSet& ranges = arrived_[session->path];
  if (written) ranges.add(offset, offset + length);
  const bool complete = written && ranges.covers(0, session->file_size);
  if (complete) {
    record.hydrated = true;
    // The data is on the disk: the file may show its permissions now.
    ::fchmod(fd, record.mode);
  }
  ::close(fd);
  if (!written) return written;
  session->last_progress = (options_.clock ? *options_.clock : system_clock()).steady_now();

  if (complete) {
    arrived_.erase(session->path);
    for (auto it = fetches_.begin(); it != fetches_.end();) {
      if (it->second->path == session->path) {
        it->second->done = true;
        it = fetches_.erase(it);
      } else {
        ++it;
      }
    }
  } else if (ranges.covers(session->required_start, session->required_end)) {
    session->done = true;
    fetches_.erase(session->transfer_key);
  }
  auto saved = rebase_locked(*at, record);
  changed_.notify_all();
  return saved;
}

Status LocalCloudFilesImpl::dehydrate_locked(const Located& at, PlaceholderRecord& record, std::int64_t size,
                                             bool verify) {
  if (open_files_->is_open_within(at.full)) return win32_failure(ERROR_CLOUD_FILE_IN_USE);
  int fd = open_for_layer(at.disk);
  if (fd < 0) return errno_failure(errno);
  auto fail = [&](Failure failure) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return failure;
  };
  // Another name of the same inode (inside the folder or outside it) would read zeros. Looked at
  // before the lease, which another name may keep from being granted, and again after it.
  struct stat links;
  if (::fstat(fd, &links) != 0) return fail(errno_failure(errno));
  if (links.st_nlink > 1) return fail(win32_failure(ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS));
  // A write lease is granted only while nobody else has the file open or mapped, and holds
  // back every other open until it is let go: no reader sees the data vanish, and no write
  // slips in between the check below and the truncate. The break notice goes out as SIGURG,
  // which is ignored unless asked for, instead of SIGIO, which would end the process.
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
    // File systems without leases keep only the check of the layer's own handles.
    if (errno == EAGAIN || errno == EBUSY) return fail(win32_failure(ERROR_CLOUD_FILE_IN_USE));
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(errno_failure(errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(errno_failure(errno));
  if (st.st_nlink > 1) return fail(win32_failure(ERROR_CLOUD_FILE_INCOMPATIBLE_HARDLINKS));
  if (st.st_ino != record.base_inode || st.st_size != record.base_size || ns_of(st.st_mtim) != record.base_mtime_ns ||
      (record.base_ctime_ns && ns_of(st.st_ctim) != record.base_ctime_ns)) {
    // Changed since the layer looked: with a verify this is no longer the in-sync file.
    if (verify) return fail(win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC));
  }
  // The record says "cloud-only" on the disk before the data goes: after a crash in between
  // the layer finds data where it expects none and fetches nothing over it.
  PlaceholderRecord freed = record;
  freed.hydrated = size == 0;
  if (auto saved = at.store->put(at.key, freed); !saved) return fail(saved.error());
  if (auto synced = at.store->flush(); !synced) return fail(synced.error());
  // Cutting to zero and growing again frees every block while keeping the inode, so the file
  // stays the same file for anyone who holds its identity.
  // The permissions go first: a look at the file through the mount while it is cut and grown
  // again then asks the layer, which answers once the file has its size back.
  if (size > 0) ::fchmod(fd, 0);
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0) return fail(errno_failure(errno));
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::futimens(fd, times);
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  arrived_.erase(at.full.string());
  record.hydrated = freed.hydrated;
  if (!record.hydrated) record.mode = st.st_mode & 07777 ? st.st_mode & 07777 : record.mode;
  return ok();
}

Status LocalCloudFilesImpl::report_and_wait_locked(std::unique_lock<std::mutex>& lock, const Located& at,
                                                   const PlaceholderRecord& record, CF_CALLBACK_TYPE type,
                                                   CallbackParameters params) {
  auto connection = connection_for_locked(at.root.path);
  if (!connection) return ok();  // nobody to ask: the item is the user's to change
  CallbackInfo info = callback_info_locked(*connection, at, record, record.is_directory ? 0 : record.base_size);
  auto wait = std::make_shared<AckWait>();
  wait->connection = *connection;
  wait->expected = type == CF_CALLBACK_TYPE_NOTIFY_DELETE ? CF_OPERATION_TYPE_ACK_DELETE : CF_OPERATION_TYPE_ACK_RENAME;
  wait->request_key = info.request_key;
  const CF_TRANSFER_KEY transfer_key = info.transfer_key;
  acks_[transfer_key] = wait;
  if (!deliver_locked(*connection, type, std::move(info), std::move(params))) {
    acks_.erase(transfer_key);
    return ok();  // the provider did not ask to hear about this kind of change
  }
  const Clock& clock = options_.clock ? *options_.clock : system_clock();
  const auto deadline = clock.steady_now() + options_.callback_timeout;
  bool timed_out = false;
  while (!wait->status && !wait->aborted) {
    if (clock.steady_now() >= deadline) {
      timed_out = true;
      break;
    }
    changed_.wait_for(lock, kWaitSlice);
  }
  acks_.erase(transfer_key);
  if (timed_out) return win32_failure(ERROR_CLOUD_FILE_REQUEST_TIMEOUT);
  if (wait->aborted) return win32_failure(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
  if (*wait->status != STATUS_SUCCESS) return win32_failure(ERROR_CLOUD_FILE_UNSUCCESSFUL);
  return ok();
}

void LocalCloudFilesImpl::report_completion_locked(const Located& at, const PlaceholderRecord& record,
                                                   CF_CALLBACK_TYPE type, CallbackParameters params) {
  auto connection = connection_for_locked(at.root.path);
  if (!connection) return;
  deliver_locked(*connection, type, callback_info_locked(*connection, at, record, record.is_directory ? 0 : record.base_size),
                 std::move(params));
}

}  // namespace vt::platform::detail
