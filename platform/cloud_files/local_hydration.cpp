// Fetching a placeholder's data through the provider, and the waits for the provider's answers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

std::int64_t align_down(std::int64_t value) { return value - value % kTransferAlignment; }
std::int64_t align_up(std::int64_t value) { return align_down(value + kTransferAlignment - 1); }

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
    CallbackInfo info = callback_info_locked(*connection, at, record, size);
    session->transfer_key = info.transfer_key;
    session->request_key = info.request_key;
    fetches_[session->transfer_key] = session;
    FetchDataParameters params{session->required_start, session->required_end - session->required_start};
    // Without a fetch callback nobody will answer: the read runs into its time-out, as it
    // would with a provider that never responds.
    deliver_locked(*connection, CF_CALLBACK_TYPE_FETCH_DATA, std::move(info), params);
  }

  const auto deadline = std::chrono::steady_clock::now() + options_.callback_timeout;
  auto arrived = [&] {
    auto it = arrived_.find(path);
    return session->done || (it != arrived_.end() && it->second.covers(start, end));
  };
  while (!arrived() && session->failure == S_OK) {
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && !arrived() && session->failure == S_OK) {
      session->failure = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_TIMEOUT);
      fetches_.erase(session->transfer_key);
    }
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
  if (!*current || (*current)->hydrated || (*current)->base_size != session->file_size || fetches_.count(info.transfer_key) == 0)
    return win32_failure(ERROR_CLOUD_FILE_REQUEST_ABORTED);

  struct stat st;
  if (::lstat(at->full.c_str(), &st) != 0) return win32_failure(win32_from_errno(errno));
  int fd = ::open(at->full.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return win32_failure(win32_from_errno(errno));
  std::int64_t written = 0;
  while (written < length) {
    ssize_t n = ::pwrite(fd, params.buffer.data() + written, static_cast<std::size_t>(length - written), offset + written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      return win32_failure(win32_from_errno(error));
    }
    written += n;
  }
  ::close(fd);
  // Bringing the data is no change by a program: the file keeps its times and its in-sync state.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, at->full.c_str(), times, AT_SYMLINK_NOFOLLOW);

  PlaceholderRecord record = **current;
  RangeSet& ranges = arrived_[session->path];
  ranges.add(offset, offset + length);
  if (ranges.covers(0, session->file_size)) {
    record.hydrated = true;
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
  const auto deadline = std::chrono::steady_clock::now() + options_.callback_timeout;
  bool timed_out = !changed_.wait_until(lock, deadline, [&] { return wait->status.has_value() || wait->aborted; });
  acks_.erase(transfer_key);
  if (timed_out) return win32_failure(ERROR_CLOUD_FILE_REQUEST_TIMEOUT);
  if (wait->aborted) return win32_failure(ERROR_CLOUD_FILE_PROVIDER_NOT_RUNNING);
  if (*wait->status != STATUS_SUCCESS) return win32_failure(ERROR_CLOUD_FILE_UNSUCCESSFUL);
  return ok();
}

}  // namespace vt::platform::detail
