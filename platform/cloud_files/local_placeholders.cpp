// Placeholder operations and listings of the local cloud-files layer.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/folder_watch.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

constexpr std::uint32_t kStoredAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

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

// Every item of the call is made first and their records go to the store in one append, which
// is whole or absent: when it fails, the items made are taken away again and each entry reports
// the failure, since an item without its record would look like a new file of the user's. The
// records are in the journal before the call returns, and one disk sync covers the call.
Status LocalCloudFilesImpl::create_placeholders(const std::filesystem::path& base_directory,
                                                std::span<PlaceholderCreateInfo> entries, CF_CREATE_FLAGS flags) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::CreatePlaceholders, base_directory.string())) return *failure;
    auto base = locate_locked(base_directory);
    if (!base) return base.error();
    // The items are made relative to the folder, which is looked up once for the whole call.
    const int dir = ::open(base->disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return win32_failure(ERROR_PATH_NOT_FOUND);
    struct Made {
      PlaceholderCreateInfo* entry;
      bool is_dir;
    };
    std::vector<Made> made;
    std::vector<std::pair<std::string, PlaceholderRecord>> records;
    std::set<std::string> keys;  // of this call, whose records are not stored yet
    for (auto& entry : entries) entry.result = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED);
    for (auto& entry : entries) {
      auto create_one = [&]() -> Status {
        const std::string& name = entry.relative_file_name;
        if (!is_valid_name(name)) return win32_failure(ERROR_INVALID_PARAMETER);
        if (entry.file_identity.size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
          return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
        const bool is_dir = (entry.fs_metadata.file_attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!is_dir && entry.fs_metadata.file_size < 0) return win32_failure(ERROR_INVALID_PARAMETER);
        std::string key = base->key.empty() ? name : base->key + "/" + name;
        const bool cloud_only = !is_dir && entry.fs_metadata.file_size > 0;
        // Whatever is there already: a cloud-only file whose record was lost is taken over;
        // anything else is in the way.
        auto in_the_way = [&]() -> Status {
          struct stat st;
          if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ok();
          if (keys.contains(key) || base->store->contains(key) || !is_orphan_placeholder(st))
            return win32_failure(ERROR_ALREADY_EXISTS);
          if (::unlinkat(dir, name.c_str(), 0) != 0) return errno_failure(errno);
          return ok();
        };
        PlaceholderRecord record;
        record.is_directory = is_dir;
        record.identity = entry.file_identity;
        record.in_sync = (entry.flags & CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC) != 0;
        record.hydrated = !cloud_only;
        record.attributes = entry.fs_metadata.file_attributes & kStoredAttributes;
        record.creation_time = entry.fs_metadata.creation_time;
        record.base_size = is_dir ? 0 : entry.fs_metadata.file_size;
        record.base_etag = entry.base_etag;
        struct stat st;
        if (is_dir) {
          if (::mkdirat(dir, name.c_str(), 0755) != 0) {
            if (errno != EEXIST) return errno_failure(errno);
            if (auto cleared = in_the_way(); !cleared) return cleared;
            if (::mkdirat(dir, name.c_str(), 0755) != 0) return errno_failure(errno);
          }
          (void)set_times(base->disk / name, entry.fs_metadata.last_access_time, entry.fs_metadata.last_write_time);
          if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
            return errno_failure(error);
          }
        } else {
          // A cloud-only file has no permissions: until its data is on the disk nobody reads
          // zeros from it in the folder itself, and should its record be lost it is known
          // as what it is (see is_orphan_placeholder).
          const int open_flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
          const mode_t mode = cloud_only ? 0 : 0644;
          int fd = ::openat(dir, name.c_str(), open_flags, mode);
          if (fd < 0 && errno == EEXIST) {
            if (auto cleared = in_the_way(); !cleared) return cleared;
            fd = ::openat(dir, name.c_str(), open_flags, mode);
          }
          if (fd < 0) return errno_failure(errno);
          bool sized = ::ftruncate(fd, entry.fs_metadata.file_size) == 0;
          (void)set_times(fd, entry.fs_metadata.last_access_time, entry.fs_metadata.last_write_time);
          if (sized) sized = ::fstat(fd, &st) == 0;
          const int error = errno;
          ::close(fd);
          if (!sized) {
            ::unlinkat(dir, name.c_str(), 0);
            return errno_failure(error);
          }
        }
        // Only an empty file has its data on the disk from the start; only its look needs a path.
        take_look(base->in_place, record.hydrated && !is_dir ? base->disk / name : std::filesystem::path(), record, st);
        keys.insert(key);
        records.emplace_back(std::move(key), std::move(record));
        made.push_back(Made{&entry, is_dir});
        return ok();
      };
      Status created = create_one();
      entry.result = created ? S_OK : hresult_of(created.error());
      if (!created && (flags & CF_CREATE_FLAG_STOP_ON_ERROR)) break;
    }
    if (!records.empty()) {
      Status saved = base->store->put_all(records);
      for (const auto& item : made) {
        if (saved) {
          if (!listeners_.empty()) notify_changed_locked(base->full / item.entry->relative_file_name);
          continue;
        }
        ::unlinkat(dir, item.entry->relative_file_name.c_str(), item.is_dir ? AT_REMOVEDIR : 0);
        item.entry->result = hresult_of(saved.error());
      }
    }
    ::close(dir);
  }
  flush_stores();
  return ok();
}

Result<PlaceholderBasicInfo> LocalCloudFilesImpl::get_placeholder_info(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::GetPlaceholderInfo, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  struct stat st;
  if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
  auto record = current_record_locked(*at, &st);
  if (!record) return record.error();
  if (!*record) return win32_failure(is_orphan_placeholder(st) ? ERROR_FILE_NOT_FOUND : ERROR_NOT_A_CLOUD_FILE);
  PlaceholderBasicInfo info;
  info.pin_state = (*record)->pin_state;
  info.in_sync_state = (*record)->in_sync ? CF_IN_SYNC_STATE_IN_SYNC : CF_IN_SYNC_STATE_NOT_IN_SYNC;
  info.file_id = static_cast<std::int64_t>(st.st_ino);
  struct stat root_stat;
  if (::stat(at->root_disk.c_str(), &root_stat) == 0) info.sync_root_file_id = static_cast<std::int64_t>(root_stat.st_ino);
  info.file_identity = (*record)->identity;
  return info;
}

Status LocalCloudFilesImpl::update_placeholder(const std::filesystem::path& path,
                                               const std::optional<FsMetadata>& metadata,
                                               const std::optional<std::string>& identity, CF_UPDATE_FLAGS flags) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::UpdatePlaceholder, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    auto current = placeholder_record_locked(*at);
    if (!current) return current.error();
    PlaceholderRecord record = *current;

    // Every check comes before the first change, so a refused update changes nothing.
    const bool verify = (flags & CF_UPDATE_FLAG_VERIFY_IN_SYNC) != 0;
    if (verify && !record.in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
    if (identity && identity->size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
      return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
    const bool dehydrate = (flags & CF_UPDATE_FLAG_DEHYDRATE) && !record.is_directory;
    const bool mark_in_sync = (flags & CF_UPDATE_FLAG_MARK_IN_SYNC) != 0;
    if (dehydrate) {
      if (record.pin_state == CF_PIN_STATE_PINNED) return win32_failure(ERROR_CLOUD_FILE_PINNED);
      // Dropping the data of a changed file would lose the user's work, unless the caller says
      // in the same step that the cloud's version is the one to keep.
      if (!record.in_sync && !mark_in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
    }
    const bool resize = metadata && !record.is_directory && metadata->file_size != record.base_size;
    if (metadata && metadata->file_size < 0) return win32_failure(ERROR_INVALID_PARAMETER);
    if (resize && record.hydrated && !dehydrate) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

    if (dehydrate || (resize && !record.hydrated)) {
      const std::int64_t size = metadata ? metadata->file_size : record.base_size;
      // The cloud's version replaces what was there: a different size, identity or dropped
      // local changes are a new content.
      const bool new_content = resize || !record.in_sync || (identity && *identity != record.identity);
      abort_fetches_locked(at->full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
      if (auto cut = dehydrate_locked(*at, record, size, verify); !cut) return cut;
      if (new_content) ++record.content_version;
    }
    if (metadata) {
      if (auto timed = set_times(at->disk, metadata->last_access_time, metadata->last_write_time); !timed) return timed;
      if (metadata->creation_time) record.creation_time = metadata->creation_time;
      record.attributes = metadata->file_attributes & kStoredAttributes;
    }
    if (identity) record.identity = *identity;
    if (flags & CF_UPDATE_FLAG_REMOVE_FILE_IDENTITY) record.identity.clear();
    if (flags & CF_UPDATE_FLAG_CLEAR_IN_SYNC) record.in_sync = false;
    if (mark_in_sync) record.in_sync = true;
    if (auto saved = rebase_locked(*at, record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::convert_to_placeholder(const std::filesystem::path& path,
                                                   const std::optional<std::string>& identity, CF_CONVERT_FLAGS flags) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::ConvertToPlaceholder, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    if (at->key.empty()) return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);
    if (identity && identity->size() > CF_PLACEHOLDER_MAX_FILE_IDENTITY_LENGTH)
      return win32_failure(ERROR_CLOUD_FILE_METADATA_TOO_LARGE);
    struct stat st;
    if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
    if (S_ISLNK(st.st_mode) || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
      return win32_failure(ERROR_CLOUD_FILE_INVALID_REQUEST);

    auto current = current_record_locked(*at, &st);
    if (!current) return current.error();
    PlaceholderRecord record = current->value_or(PlaceholderRecord{});
    if (!*current) {
      record.is_directory = S_ISDIR(st.st_mode);
      record.hydrated = true;
      record.creation_time = filetime_of(st.st_mtim);
      record.mode = st.st_mode & 07777;
    }
    const bool mark_in_sync = (flags & CF_CONVERT_FLAG_MARK_IN_SYNC) != 0;
    if ((flags & CF_CONVERT_FLAG_DEHYDRATE) && !record.is_directory) {
      if (!record.in_sync && !mark_in_sync) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
      if (record.pin_state == CF_PIN_STATE_PINNED) return win32_failure(ERROR_CLOUD_FILE_PINNED);
      if (auto cut = dehydrate_locked(*at, record, st.st_size, false); !cut) return cut;
    }
    if (identity) record.identity = *identity;
    if (mark_in_sync) record.in_sync = true;
    if (auto saved = rebase_locked(*at, record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::set_pin_state(const std::filesystem::path& path, CF_PIN_STATE state,
                                          CF_SET_PIN_FLAGS flags) {
  {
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
      const auto stored = at->store->find(key);
      if (!stored) continue;
      PlaceholderRecord record = *stored;
      if (record.pin_state == state) continue;
      record.pin_state = state;
      if (auto saved = at->store->put(key, record); !saved) return saved;
      // A listing shows the mark, so the folder's stamp must change with it; the kernel keeps
      // nothing of it, so the other listeners (the mount's) are not told.
      if (folder_watch_) folder_watch_->record_changed(std::filesystem::path(at->root.path) / key);
    }
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::set_in_sync_state(const std::filesystem::path& path, CF_IN_SYNC_STATE state,
                                              CF_SET_IN_SYNC_FLAGS) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::SetInSyncState, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    auto current = placeholder_record_locked(*at);
    if (!current) return current.error();
    PlaceholderRecord record = *current;
    record.in_sync = state == CF_IN_SYNC_STATE_IN_SYNC;
    if (auto saved = rebase_locked(*at, record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

FindData find_data_of(std::string name, const struct stat& st, const std::filesystem::path& link_path,
                      const PlaceholderRecord* record) {
  FindData data;
  data.name = std::move(name);
  data.file_size = S_ISREG(st.st_mode) ? st.st_size : 0;
  data.creation_time = filetime_of(st.st_mtim);
  data.last_access_time = filetime_of(st.st_atim);
  data.last_write_time = filetime_of(st.st_mtim);
  data.change_time = filetime_of(st.st_ctim);
  std::uint32_t attributes = 0;
  if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (!data.name.empty() && data.name[0] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (S_ISLNK(st.st_mode)) {
    // A link is shown as a name surrogate and never looked through, except to tell whether
    // it names a folder, as a folder link is marked on the system the engine came from.
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    data.reparse_tag = IO_REPARSE_TAG_SYMLINK;
    struct stat target;
    if (::stat(link_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else if (record) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT | record->attributes | pin_attributes(record->pin_state);
    data.reparse_tag = IO_REPARSE_TAG_CLOUD;
    if (record->creation_time) data.creation_time = record->creation_time;
    if (!record->is_directory && !record->hydrated) attributes |= FILE_ATTRIBUTE_RECALL_ON_DATA_ACCESS;
    if (!record->is_directory) data.file_size = record->base_size;
    data.last_access_time = std::max(data.last_access_time, record->last_used);
  }
  data.file_attributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return data;
}

Result<FindData> LocalCloudFilesImpl::get_file_attributes(const std::filesystem::path& path) {
  const auto full = normal_path(path);
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ListDirectory, full.string())) return *failure;
  auto at = locate_locked(full);
  if (!at && hresult_of(at.error()) != hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT)) return at.error();
  const std::filesystem::path disk = at ? at->disk : full;
  struct stat st;
  if (::lstat(disk.c_str(), &st) != 0) return errno_failure(errno);
  if (!at) return find_data_of(full.filename().string(), st, disk, nullptr);
  auto record = current_record_locked(*at, &st);
  if (!record) return record.error();
  if (!*record && is_orphan_placeholder(st)) return win32_failure(ERROR_FILE_NOT_FOUND);
  return find_data_of(full.filename().string(), st, disk, *record ? &**record : nullptr);
}

Result<std::vector<FindData>> LocalCloudFilesImpl::list_directory(const std::filesystem::path& folder) {
  auto listed = list_placeholders(folder);
  if (!listed) return listed.error();
  std::vector<FindData> entries;
  entries.reserve(listed->size());
  for (PlaceholderListing& item : *listed) entries.push_back(std::move(item.data));
  return entries;
}

}  // namespace vt::platform::detail
