// What the layer notices of a placeholder's file: changes by programs, moves by programs, and
// the engine's own state kept beside the record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

// A file whose last write lies closer to now than this may be rewritten within the same time
// stamp (coarse kernel clocks, file systems with whole-second times), so its content is
// remembered as a digest until it is older.
constexpr std::int64_t kRacyWindowNs = 3'000'000'000;
// Larger files are not digested: in the folder itself their same-size rewrites within the time
// granularity stay unnoticed; through the FUSE front every write is reported anyway.
constexpr std::int64_t kRacyDigestLimit = 64 << 20;

std::int64_t now_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

// FNV-1a over the content: enough to tell an accidental same-size rewrite from the bytes seen.
std::optional<std::string> content_digest(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::uint64_t hash = 1469598103934665603ull;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 1099511628211ull;
    }
  }
  ::close(fd);
  return std::string(reinterpret_cast<const char*>(&hash), sizeof hash);
}

bool is_racy(const struct stat& st) { return now_ns() - ns_of(st.st_mtim) < kRacyWindowNs; }

// Whether the file's size, times or identity differ from what the record remembers.
bool looks_changed(const PlaceholderRecord& record, const struct stat& st, bool compare_ctime) {
  if (st.st_size != record.base_size || ns_of(st.st_mtim) != record.base_mtime_ns || st.st_ino != record.base_inode)
    return true;
  return compare_ctime && record.base_ctime_ns != 0 && ns_of(st.st_ctim) != record.base_ctime_ns;
}

// A cloud-only file that a program wrote into keeps its size and may keep its times (a write
// within the clock's granularity), but gains allocated blocks.
bool gained_blocks(const PlaceholderRecord& record, const struct stat& st) {
  return !record.hydrated && st.st_blocks > record.base_blocks;
}

}  // namespace

bool data_lies_within(int fd, const RangeSet& written) {
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // no data from here to the end
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0 || !written.covers(data, hole)) return false;
    at = hole;
  }
}

bool LocalCloudFilesImpl::only_own_blocks_grew_locked(const Located& at) {
  // File systems add blocks of their own to a file being filled (an extent tree's block when
  // the data is written out, say): with every byte of data where the layer put it, the growth
  // is theirs, not a program's write into a hole.
  const auto written = arrived_.find(at.full.string());
  if (written == arrived_.end()) return false;
  int fd = ::open(at.disk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool own = data_lies_within(fd, written->second);
  ::close(fd);
  return own;
}

bool is_orphan_placeholder(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0 && st.st_size > 0 && st.st_blocks == 0;
}

Failure errno_failure(int error) { return win32_failure(win32_from_errno(error)); }

void take_look(const Located& at, PlaceholderRecord& record, const struct stat& st) {
  take_look(at.in_place, at.disk, record, st);
}

void take_look(bool in_place, const std::filesystem::path& disk, PlaceholderRecord& record, const struct stat& st) {
  record.base_size = S_ISREG(st.st_mode) ? st.st_size : 0;
  record.base_mtime_ns = ns_of(st.st_mtim);
  record.base_ctime_ns = ns_of(st.st_ctim);
  record.base_inode = st.st_ino;
  record.base_blocks = st.st_blocks;
  record.racy_digest.clear();
  if (in_place && !record.is_directory && record.hydrated && S_ISREG(st.st_mode) && is_racy(st) &&
      st.st_size <= kRacyDigestLimit)
    record.racy_digest = content_digest(disk).value_or(std::string());
}

Status LocalCloudFilesImpl::rebase_locked(const Located& at, PlaceholderRecord record) {
  struct stat st;
  if (::lstat(at.disk.c_str(), &st) != 0) return errno_failure(errno);
  take_look(at, record, st);
  Status saved = at.store->put(at.key, record);
  notify_changed_locked(at.full);
  return saved;
}

void LocalCloudFilesImpl::notify_changed_locked(const std::filesystem::path& path) {
  for (const auto& [id, listener] : listeners_) listener(path);
}

int LocalCloudFilesImpl::add_change_listener(ChangeListener listener) {
  std::lock_guard lock(mutex_);
  listeners_[next_listener_] = std::move(listener);
  return next_listener_++;
}

void LocalCloudFilesImpl::remove_change_listener(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

Status LocalCloudFilesImpl::bump_locked(const Located& at, PlaceholderRecord record) {
  ++record.content_version;
  record.in_sync = false;
  return rebase_locked(at, record);
}

std::optional<PlaceholderRecord> LocalCloudFilesImpl::adopt_moved_locked(const Located& at, const struct stat& st) {
  auto& missing = missing_[at.store];
  std::string from;
  auto matches = [&](const std::string& key) {
    const auto candidate = at.store->find(key);
    return candidate && candidate->base_inode == st.st_ino && candidate->is_directory == S_ISDIR(st.st_mode);
  };
  for (const auto& key : missing)
    if (matches(key)) {
      from = key;
      break;
    }
  // A file without permissions is a cloud-only file moved here, whether or not the layer has
  // looked at its old place since: its record is searched among all.
  if (from.empty() && S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0)
    for (const auto& key : at.store->keys_in_tree(""))
      if (key != at.key && matches(key)) {
        from = key;
        break;
      }
  if (from.empty() || is_in_key_tree(at.key, from)) return std::nullopt;
  const std::filesystem::path& root_disk = at.root_disk;
  struct stat old;
  if (::lstat((root_disk / from).c_str(), &old) == 0) {
    missing.erase(from);
    return std::nullopt;
  }
  std::erase_if(missing, [&](const std::string& key) { return is_in_key_tree(key, from); });
  if (!at.store->move_tree(from, at.key)) return std::nullopt;
  PlaceholderRecord record = *at.store->find(at.key);
  // The move itself touched only the change time; anything else is a change of content too.
  if (!record.is_directory && looks_changed(record, st, false)) {
    ++record.content_version;
    record.in_sync = false;
    if (st.st_ino != record.base_inode || st.st_size == 0) record.hydrated = true;
  }
  (void)rebase_locked(at, record);

  // The provider hears of it afterwards; a refusal puts the item back where it was.
  if (auto connection = connection_for_locked(at.root.path)) {
    const std::filesystem::path source_full = std::filesystem::path(at.root.path) / from;
    const std::filesystem::path source_disk = root_disk / from;
    CallbackInfo info = callback_info_locked(
        *connection, Located{at.root, at.store, from, source_full, source_disk, at.in_place, at.root_disk}, record,
        record.is_directory ? 0 : record.base_size);
    auto wait = std::make_shared<AckWait>();
    wait->connection = *connection;
    wait->expected = CF_OPERATION_TYPE_ACK_RENAME;
    wait->request_key = info.request_key;
    PlaceholderStore* store = at.store;
    const std::string to_key = at.key;
    const std::filesystem::path target_disk = at.disk;
    wait->undo = [store, from, to_key, source_disk, target_disk] {
      if (::renameat2(AT_FDCWD, target_disk.c_str(), AT_FDCWD, source_disk.c_str(), RENAME_NOREPLACE) == 0)
        (void)store->move_tree(to_key, from);
    };
    const CF_TRANSFER_KEY transfer_key = info.transfer_key;
    acks_[transfer_key] = wait;
    std::uint32_t flags = CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE | CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE;
    if (record.is_directory) flags |= CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY;
    if (!deliver_locked(*connection, CF_CALLBACK_TYPE_NOTIFY_RENAME, std::move(info),
                        RenameParameters{flags, at.full.string()}))
      acks_.erase(transfer_key);
  }
  return record;
}

Result<std::optional<PlaceholderRecord>> LocalCloudFilesImpl::current_record_locked(const Located& at,
                                                                                    const struct stat* known) {
  if (at.key.empty()) return std::optional<PlaceholderRecord>{};
  struct stat st;
  bool exists = true;
  if (known) {
    st = *known;
  } else if (::lstat(at.disk.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return errno_failure(errno);
    exists = false;
  }
  const auto stored = at.store->find(at.key);
  if (!stored) {
    if (exists && !S_ISLNK(st.st_mode) &&
        (!missing_[at.store].empty() || (S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0)))
      if (auto adopted = adopt_moved_locked(at, st)) return adopted;
    return std::optional<PlaceholderRecord>{};
  }
  if (!exists) {
    // Gone behind the layer's back: the record waits, so that a move by another program can
    // still be recognised where the item turns up (a cloud-only file must never become a
    // plain file of zeros).
    missing_[at.store].insert(at.key);
    return std::optional<PlaceholderRecord>{};
  }
  PlaceholderRecord record = *stored;
  if (S_ISLNK(st.st_mode) || record.is_directory != S_ISDIR(st.st_mode)) {
    (void)at.store->erase_tree(at.key);
    return std::optional<PlaceholderRecord>{};
  }
  missing_[at.store].erase(at.key);
  if (record.is_directory) return std::optional<PlaceholderRecord>{record};
  if (record.base_inode == 0) {
    // Written before its file existed (the layer stopped in between): take the file as found
    // when it is what was created.
    if (st.st_size == record.base_size && (record.hydrated || st.st_blocks == 0)) {
      (void)rebase_locked(at, record);  // taken again at the next look when it cannot be kept
      return std::optional<PlaceholderRecord>{record};
    }
  }

  bool changed = looks_changed(record, st, true);
  if (!changed && gained_blocks(record, st)) {
    changed = !only_own_blocks_grew_locked(at);
    if (!changed) {
      record.base_blocks = st.st_blocks;
      // Only spares the next look this work: on a full disk the answer still stands.
      (void)at.store->put(at.key, record);
    }
  }
  if (!changed && !record.racy_digest.empty()) {
    auto digest = content_digest(at.disk);
    changed = !digest || *digest != record.racy_digest;
    if (!changed && !is_racy(st)) {
      record.racy_digest.clear();
      (void)at.store->put(at.key, record);
    }
  }
  if (!changed) return std::optional<PlaceholderRecord>{record};

  // A program changed the content: it is the user's now, not the cloud's.
  ++record.content_version;
  record.in_sync = false;
  const bool replaced = st.st_ino != record.base_inode;
  if (!record.hydrated && (replaced || st.st_size == 0)) {
    record.hydrated = true;
  }
  // A write into a cloud-only file leaves it partly missing: it stays cloud-only, and the
  // fetch fills only its holes, so the program's bytes survive and no hole is taken for content.
  if (record.hydrated || st.st_size != record.base_size)
    abort_fetches_locked(at.full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
  // Not kept (a full disk): the next look finds the same change, and this one answers from it.
  if (auto saved = rebase_locked(at, record); !saved) return std::optional<PlaceholderRecord>{record};
  return std::optional<PlaceholderRecord>{*at.store->find(at.key)};
}

std::optional<PlaceholderRecord> LocalCloudFilesImpl::unchanged_record_locked(PlaceholderStore* store,
                                                                               const std::string& key,
                                                                               const struct stat& st) {
  std::optional<PlaceholderRecord> stored = store->find(key);
  if (!stored || S_ISLNK(st.st_mode) || stored->is_directory != S_ISDIR(st.st_mode)) return std::nullopt;
  if (auto missing = missing_.find(store); missing != missing_.end() && missing->second.contains(key))
    return std::nullopt;
  if (stored->is_directory) return stored;
  if (stored->base_inode == 0 || !stored->racy_digest.empty() || looks_changed(*stored, st, true)) return std::nullopt;
  return stored;
}

Result<PlaceholderRecord> LocalCloudFilesImpl::placeholder_record_locked(const Located& at) {
  struct stat st;
  if (::lstat(at.disk.c_str(), &st) != 0) return errno_failure(errno);
  auto record = current_record_locked(at, &st);
  if (!record) return record.error();
  if (!*record) return win32_failure(is_orphan_placeholder(st) ? ERROR_FILE_NOT_FOUND : ERROR_NOT_A_CLOUD_FILE);
  return **record;
}

Result<PlaceholderSyncState> LocalCloudFilesImpl::get_sync_state(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::SyncState, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  auto record = placeholder_record_locked(*at);
  if (!record) return record.error();
  return PlaceholderSyncState{record->content_version, record->base_etag, record->service_copy_differs};
}

Status LocalCloudFilesImpl::set_base_etag(const std::filesystem::path& path, const std::string& etag) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::SyncState, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    auto record = placeholder_record_locked(*at);
    if (!record) return record.error();
    record->base_etag = etag;
    if (auto saved = at->store->put(at->key, *record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::set_service_copy_differs(const std::filesystem::path& path, bool differs) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::SyncState, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    auto record = placeholder_record_locked(*at);
    if (!record) return record.error();
    record->service_copy_differs = differs;
    if (auto saved = at->store->put(at->key, *record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

Status LocalCloudFilesImpl::mark_in_sync_at_version(const std::filesystem::path& path, std::uint64_t content_version,
                                                    const std::optional<std::string>& base_etag) {
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::SetInSyncState, path.string())) return *failure;
    auto at = locate_locked(path);
    if (!at) return at.error();
    auto record = placeholder_record_locked(*at);
    if (!record) return record.error();
    if (record->content_version != content_version) return win32_failure(ERROR_CLOUD_FILE_NOT_IN_SYNC);
    record->in_sync = true;
    if (base_etag) record->base_etag = *base_etag;
    if (auto saved = rebase_locked(*at, *record); !saved) return saved;
  }
  flush_stores();
  return ok();
}

Result<std::filesystem::path> LocalCloudFilesImpl::storage_path(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  auto at = locate_locked(path);
  if (!at) {
    if (hresult_of(at.error()) == hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT)) return normal_path(path);
    return at.error();
  }
  return at->disk;
}

}  // namespace vt::platform::detail
