// Placeholder operations and listings of the local cloud-files layer.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

constexpr std::uint32_t kStoredAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

Failure errno_failure(int error) { return win32_failure(win32_from_errno(error)); }

struct timespec timespec_of(FILETIME_COUNT ft) {
  const std::int64_t ns = unix_ns_from_filetime(ft);
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (ts.tv_nsec < 0) {
    ts.tv_nsec += 1'000'000'000;
    --ts.tv_sec;
  }
  return ts;
}

// Sets access and write times; a zero time leaves that time as it is.
Status set_times(const std::filesystem::path& path, FILETIME_COUNT access, FILETIME_COUNT write) {
  struct timespec times[2];
  times[0] = access ? timespec_of(access) : timespec{0, UTIME_OMIT};
  times[1] = write ? timespec_of(write) : timespec{0, UTIME_OMIT};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno_failure(errno);
  return ok();
}

bool is_valid_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::uint32_t pin_attributes(CF_PIN_STATE state) {
  if (state == CF_PIN_STATE_PINNED) return FILE_ATTRIBUTE_PINNED;
  if (state == CF_PIN_STATE_UNPINNED) return FILE_ATTRIBUTE_UNPINNED;
  return 0;
}

}  // namespace

Result<std::optional<PlaceholderRecord>> LocalCloudFilesImpl::current_record_locked(const Located& at) {
  if (at.key.empty()) return std::optional<PlaceholderRecord>{};
  const PlaceholderRecord* stored = at.store->find(at.key);
  if (!stored) return std::optional<PlaceholderRecord>{};
  struct stat st;
  if (::lstat(at.full.c_str(), &st) != 0) {
    // The item went away behind the layer's back: it is no placeholder any more.
    (void)at.store->erase_tree(at.key);
    return std::optional<PlaceholderRecord>{};
  }
  PlaceholderRecord record = *stored;
  if (S_ISLNK(st.st_mode) || record.is_directory != S_ISDIR(st.st_mode)) {
    (void)at.store->erase_tree(at.key);
    return std::optional<PlaceholderRecord>{};
  }
  if (!record.is_directory &&
      (st.st_size != record.base_size || ns_of(st.st_mtim) != record.base_mtime_ns || st.st_ino != record.base_inode)) {
    // A program wrote to the file: what is on the disk now is its content, not the cloud's.
    record.in_sync = false;
    record.hydrated = true;
    record.base_size = st.st_size;
    record.base_mtime_ns = ns_of(st.st_mtim);
    record.base_inode = st.st_ino;
    abort_fetches_locked(at.full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
    if (auto saved = at.store->put(at.key, record); !saved) return saved.error();
  }
  return std::optional<PlaceholderRecord>{record};
}

Status LocalCloudFilesImpl::rebase_locked(const Located& at, PlaceholderRecord record) {
  struct stat st;
  if (::lstat(at.full.c_str(), &st) != 0) return errno_failure(errno);
  record.base_size = st.st_size;
  record.base_mtime_ns = ns_of(st.st_mtim);
  record.base_inode = st.st_ino;
  return at.store->put(at.key, record);
}

Status LocalCloudFilesImpl::truncate_to_sparse_locked(const Located& at, std::int64_t size) {
  struct stat st;
  if (::lstat(at.full.c_str(), &st) != 0) return errno_failure(errno);
  int fd = ::open(at.full.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  // Cutting to zero and growing again frees every block while keeping the inode, so the file
  // stays the same file for anyone who holds its identity.
  bool done = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, size) == 0;
  int error = errno;
  ::close(fd);
  if (!done) return errno_failure(error);
  arrived_.erase(at.full.string());
  // Freeing space is no write by a program: the file keeps its times.
  return set_times(at.full, filetime_of(st.st_atim), filetime_of(st.st_mtim));
}

Status LocalCloudFilesImpl::create_placeholders(const std::filesystem::path& base_directory,
                                                std::span<PlaceholderCreateInfo> entries, CF_CREATE_FLAGS flags) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::CreatePlaceholders, base_directory.string())) return *failure;
  auto base = locate_locked(base_directory);
  if (!base) return base.error();
  struct stat base_stat;
  if (::stat(base->full.c_str(), &base_stat) != 0 || !S_ISDIR(base_stat.st_mode))
    return win32_failure(ERROR_PATH_NOT_FOUND);

  for (auto& entry : entries) entry.result = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED);
  for (auto& entry : entries) {
    auto create_one = [&]() -> Status {
      if (!is_valid_name(entry.relative_file_name)) return win32_failure(ERROR_INVALID_PARAMETER);
      if (entry.file_identity.size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
        return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
      const bool is_dir = (entry.fs_metadata.file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!is_dir && entry.fs_metadata.file_size < 0) return win32_failure(ERROR_INVALID_PARAMETER);
      Located at{base->root, base->store,
                 base->key.empty() ? entry.relative_file_name : base->key + "/" + entry.relative_file_name,
                 base->full / entry.relative_file_name};
      struct stat st;
      if (::lstat(at.full.c_str(), &st) == 0) return win32_failure(ERROR_ALREADY_EXISTS);
      if (is_dir) {
        if (::mkdir(at.full.c_str(), 0755) != 0) return errno_failure(errno);
      } else {
        int fd = ::open(at.full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return errno_failure(errno);
        bool sized = ::ftruncate(fd, entry.fs_metadata.file_size) == 0;
        int error = errno;
        ::close(fd);
        if (!sized) {
          ::unlink(at.full.c_str());
          return errno_failure(error);
        }
      }
      (void)set_times(at.full, entry.fs_metadata.last_access_time, entry.fs_metadata.last_write_time);
      PlaceholderRecord record;
      record.is_directory = is_dir;
      record.identity = entry.file_identity;
      record.in_sync = (entry.flags & CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) != 0;
      record.hydrated = is_dir || entry.fs_metadata.file_size == 0;
      record.attributes = entry.fs_metadata.file_attributes & kStoredAttributes;
      record.creation_time = entry.fs_metadata.creation_time;
      if (auto saved = rebase_locked(at, record); !saved) {
        // An item without its record would look like a new file of the user's.
        if (is_dir) ::rmdir(at.full.c_str()); else ::unlink(at.full.c_str());
        return saved;
      }
      return ok();
    };
    Status created = create_one();
    entry.result = created ? S_OK : hresult_of(created.error());
    if (!created && (flags & CF_CREATE_FLAG_STOP_ON_ERROR)) break;
  }
  return ok();
}

Result<PlaceholderRecord> LocalCloudFilesImpl::placeholder_record_locked(const Located& at) {
  auto record = current_record_locked(at);
  if (!record) return record.error();
  if (!*record) return win32_failure(ERROR_NOT_A_CLOUD_FILE);
  return **record;
}

Result<PlaceholderBasicInfo> LocalCloudFilesImpl::get_placeholder_info(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::GetPlaceholderInfo, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  struct stat st;
  if (::lstat(at->full.c_str(), &st) != 0) return errno_failure(errno);
  auto record = placeholder_record_locked(*at);
  if (!record) return record.error();
  PlaceholderBasicInfo info;
  info.pin_state = record->pin_state;
  info.in_sync_state = record->in_sync ? CF_IN_SYNC_STATE_IN_SYNC : CF_IN_SYNC_STATE_NOT_IN_SYNC;
  info.file_id = static_cast<std::int64_t>(st.st_ino);
  struct stat root_stat;
  if (::stat(at->root.path.c_str(), &root_stat) == 0) info.sync_root_file_id = static_cast<std::int64_t>(root_stat.st_ino);
  info.file_identity = record->identity;
  return info;
}

Status LocalCloudFilesImpl::update_placeholder(const std::filesystem::path& path,
                                               const std::optional<FsMetadata>& metadata,
                                               const std::optional<std::string>& identity, CF_UPDATE_FLAGS flags) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::UpdatePlaceholder, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  auto current = placeholder_record_locked(*at);
  if (!current) return current.error();
  PlaceholderRecord record = *current;

  // Every check comes before the first change, so a refused update changes nothing.
  if ((flags & CF_UPDATE_FLAG_VERIFY_IN_SYNC) && !record.in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
  if (identity && identity->size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
    return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
  const bool dehydrate = (flags & CF_UPDATE_FLAG_DEHYDRATE) && !record.is_directory;
  const bool mark_in_sync = (flags & CF_UPDATE_FLAG_MARK_IN_SYNC) != 0;
  if (dehydrate) {
    if (record.pin_state == CF_PIN_STATE_PINNED) return win32_failure(ERROR_CLOUD_FILE_PINNED);
    if (open_files_->is_open_within(at->full)) return win32_failure(ERROR_CLOUD_FILE_IN_USE);
    // Dropping the data of a changed file would lose the user's work, unless the caller says
    // in the same step that the cloud's version is the one to keep.
    if (!record.in_sync && !mark_in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
  }
  const bool resize = metadata && !record.is_directory && metadata->file_size != record.base_size;
  if (metadata && metadata->file_size < 0) return win32_failure(ERROR_INVALID_PARAMETER);
  if (resize && record.hydrated && !dehydrate) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

  if (dehydrate || (resize && !record.hydrated)) {
    const std::int64_t size = metadata ? metadata->file_size : record.base_size;
    abort_fetches_locked(at->full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
    if (auto cut = truncate_to_sparse_locked(*at, size); !cut) return cut;
    record.hydrated = size == 0;
  }
  if (metadata) {
    if (auto timed = set_times(at->full, metadata->last_access_time, metadata->last_write_time); !timed) return timed;
    if (metadata->creation_time) record.creation_time = metadata->creation_time;
    record.attributes = metadata->file_attributes & kStoredAttributes;
  }
  if (identity) record.identity = *identity;
  if (flags & CF_UPDATE_FLAG_REMOVE_FILE_IDENTITY) record.identity.clear();
  if (flags & CF_UPDATE_FLAG_CLEAR_IN_SYNC) record.in_sync = false;
  if (mark_in_sync) record.in_sync = true;
  return rebase_locked(*at, record);
}

Status LocalCloudFilesImpl::convert_to_placeholder(const std::filesystem::path& path,
                                                   const std::optional<std::string>& identity, CF_CONVERT_FLAGS flags) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ConvertToPlaceholder, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  if (at->key.empty()) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
  if (identity && identity->size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
    return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
  struct stat st;
  if (::lstat(at->full.c_str(), &st) != 0) return errno_failure(errno);
  if (S_ISLNK(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

  auto current = current_record_locked(*at);
  if (!current) return current.error();
  PlaceholderRecord record = current->value_or(PlaceholderRecord{});
  if (!*current) {
    record.is_directory = S_ISDIR(st.st_mode);
    record.hydrated = true;
    record.creation_time = filetime_of(st.st_mtim);
  }
  const bool mark_in_sync = (flags & CF_CONVERT_FLAG_MARK_IN_SYNC) != 0;
  if ((flags & CF_CONVERT_FLAG_DEHYDRATE) && !record.is_directory) {
    if (!record.in_sync && !mark_in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
    if (record.pin_state == CF_PIN_STATE_PINNED) return win32_failure(ERROR_CLOUD_FILE_PINNED);
    if (open_files_->is_open_within(at->full)) return win32_failure(ERROR_CLOUD_FILE_IN_USE);
    if (auto cut = truncate_to_sparse_locked(*at, st.st_size); !cut) return cut;
    record.hydrated = st.st_size == 0;
  }
  if (identity) record.identity = *identity;
  if (mark_in_sync) record.in_sync = true;
  return rebase_locked(*at, record);
}

Status LocalCloudFilesImpl::set_pin_state(const std::filesystem::path& path, CF_PIN_STATE state,
                                          CF_SET_PIN_FLAGS flags) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::SetPinState, path.string())) return *failure;
  if (state > CF_PIN_STATE_INHERIT) return win32_failure(ERROR_INVALID_PARAMETER);
  auto at = locate_locked(path);
  if (!at) return at.error();
  auto current = current_record_locked(*at);
  if (!current) return current.error();
  const bool recurse = (flags & (CF_SET_PIN_FLAG_RECURSE | CF_SET_PIN_FLAG_RECURSE_ONLY)) != 0;
  // The sync root itself is no placeholder, but its contents can be pinned through it.
  if (!*current && !(recurse && at->key.empty())) return win32_failure(ERROR_NOT_A_CLOUD_FILE);

  const std::vector<std::string> keys = recurse ? at->store->keys_in_tree(at->key) : std::vector{at->key};
  for (const auto& key : keys) {
    if ((flags & CF_SET_PIN_FLAG_RECURSE_ONLY) && key == at->key) continue;
    const PlaceholderRecord* stored = at->store->find(key);
    if (!stored) continue;
    PlaceholderRecord record = *stored;
    record.pin_state = state;
    if (auto saved = at->store->put(key, record); !saved) return saved;
  }
  return ok();
}

Status LocalCloudFilesImpl::set_in_sync_state(const std::filesystem::path& path, CF_IN_SYNC_STATE state,
                                              CF_SET_IN_SYNC_FLAGS) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::SetInSyncState, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  auto current = placeholder_record_locked(*at);
  if (!current) return current.error();
  PlaceholderRecord record = *current;
  record.in_sync = state == CF_IN_SYNC_STATE_IN_SYNC;
  return rebase_locked(*at, record);
}

Result<FindData> LocalCloudFilesImpl::get_file_attributes(const std::filesystem::path& path) {
  const auto full = normal_path(path);
  auto listed = list_directory(full.parent_path());
  if (!listed) return listed.error();
  for (auto& entry : *listed)
    if (entry.name == full.filename().string()) return std::move(entry);
  return win32_failure(ERROR_FILE_NOT_FOUND);
}

Result<std::vector<FindData>> LocalCloudFilesImpl::list_directory(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ListDirectory, folder.string())) return *failure;
  const auto full = normal_path(folder);
  auto base = locate_locked(full);  // a folder outside every sync root lists as plain items
  DIR* dir = ::opendir(full.c_str());
  if (!dir) return errno_failure(errno);
  std::vector<FindData> entries;
  while (struct dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const auto path = full / name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;  // gone between the listing and the look

    FindData data;
    data.name = name;
    data.file_size = S_ISREG(st.st_mode) ? st.st_size : 0;
    data.creation_time = filetime_of(st.st_mtim);
    data.last_access_time = filetime_of(st.st_atim);
    data.last_write_time = filetime_of(st.st_mtim);
    data.change_time = filetime_of(st.st_ctim);
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!name.empty() && name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
    if (S_ISLNK(st.st_mode)) {
      // A link is shown as a name surrogate and never looked through, except to tell whether
      // it names a folder, as a folder link is marked on the system the engine came from.
      attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      data.reparse_tag = IO_REPARSE_TAG_SYMLINK;
      struct stat target;
      if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else if (base) {
      Located at{base->root, base->store, base->key.empty() ? name : base->key + "/" + name, path};
      auto record = current_record_locked(at);
      if (record && *record) {
        const PlaceholderRecord& r = **record;
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT | r.attributes | pin_attributes(r.pin_state);
        data.reparse_tag = IO_REPARSE_TAG_CLOUD;
        if (r.creation_time) data.creation_time = r.creation_time;
        if (!r.is_directory && !r.hydrated) attributes |= FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;
        if (!r.is_directory) data.file_size = r.base_size;
      }
    }
    data.file_attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    entries.push_back(std::move(data));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace vt::platform::detail
