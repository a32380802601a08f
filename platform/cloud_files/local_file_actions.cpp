// What programs do to the files of a sync folder, with the reports that the provider hears.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

Failure errno_failure(int error) { return win32_failure(win32_from_errno(error)); }

class HeldFile final : public OpenFile {
 public:
  HeldFile(std::shared_ptr<OpenTable> table, std::string path) : table_(std::move(table)), path_(std::move(path)) {
    std::lock_guard lock(table_->mutex);
    ++table_->counts[path_];
  }
  ~HeldFile() override {
    std::lock_guard lock(table_->mutex);
    if (--table_->counts[path_] <= 0) table_->counts.erase(path_);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  std::shared_ptr<OpenTable> table_;
  std::string path_;
};

// Every item of a tree without entering links: the folder before its contents (pre-order)
// or after them (post-order).
void collect_tree(const std::filesystem::path& path, bool folder_first, std::vector<std::filesystem::path>& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (folder_first) out.push_back(path);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::vector<std::filesystem::path> children;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) children.push_back(entry.path());
    std::sort(children.begin(), children.end());
    for (const auto& child : children) collect_tree(child, folder_first, out);
  }
  if (!folder_first) out.push_back(path);
}

Status remove_one(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno_failure(errno);
  if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return errno_failure(errno);
  return ok();
}

}  // namespace

Result<std::unique_ptr<OpenFile>> LocalCloudFilesImpl::open_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::OpenFile, path.string())) return *failure;
  const auto full = normal_path(path);
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return errno_failure(errno);
  return std::unique_ptr<OpenFile>(std::make_unique<HeldFile>(open_files_, full.string()));
}

Result<std::string> LocalCloudFilesImpl::read_file(const std::filesystem::path& path, std::int64_t offset,
                                                   std::int64_t length) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ReadFile, path.string())) return *failure;
  if (offset < 0 || length < 0) return win32_failure(ERROR_INVALID_PARAMETER);
  const auto full = normal_path(path);
  // The reader holds the file open, so nobody frees its data between the fetch and the read.
  HeldFile held(open_files_, full.string());
  if (auto at = locate_locked(full)) {
    auto record = current_record_locked(*at);
    if (!record) return record.error();
    if (*record && (*record)->is_directory) return win32_failure(ERROR_ACCESS_DENIED);
    if (*record && !(*record)->hydrated)
      if (auto fetched = wait_for_data_locked(lock, *at, **record, offset, length); !fetched) return fetched.error();
  }
  lock.unlock();

  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  std::string data(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return errno_failure(error);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  return data;
}

Status LocalCloudFilesImpl::delete_item(const std::filesystem::path& path, DeleteOrder order) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::DeleteItem, path.string())) return *failure;
  const auto full = normal_path(path);
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return errno_failure(errno);
  if (open_files_->is_open_within(full)) return win32_failure(ERROR_SHARING_VIOLATION);
  auto base = locate_locked(full);
  if (!base) {
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
    return ec ? errno_failure(ec.value()) : ok();
  }
  if (base->key.empty()) return win32_failure(ERROR_ACCESS_DENIED);  // the sync root itself

  std::vector<std::filesystem::path> items;
  collect_tree(full, order == DeleteOrder::FolderFirst, items);
  for (const auto& item : items) {
    auto at = locate_locked(item);
    if (!at) return at.error();
    auto record = current_record_locked(*at);
    if (!record) return record.error();
    if (*record) {
      DeleteParameters params{(*record)->is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u};
      if (auto agreed = report_and_wait_locked(lock, *at, **record, CF_CALLBACK_TYPE_NOTIFY_DELETE, params); !agreed)
        return agreed;
    }
    if (order == DeleteOrder::ChildrenFirst) {
      abort_fetches_locked(item.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
      if (auto removed = remove_one(item); !removed) return removed;
      if (auto erased = at->store->erase_tree(at->key); !erased) return erased;
    }
  }
  if (order == DeleteOrder::FolderFirst) {
    for (const auto& item : items) abort_fetches_locked(item.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
    if (auto erased = base->store->erase_tree(base->key); !erased) return erased;
    if (ec) return errno_failure(ec.value());
  }
  return ok();
}

Status LocalCloudFilesImpl::move_item(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::MoveItem, from.string() + " -> " + to.string())) return *failure;
  const auto source = normal_path(from), target = normal_path(to);
  struct stat st;
  if (::lstat(source.c_str(), &st) != 0) return errno_failure(errno);
  if (::lstat(target.c_str(), &st) == 0) return win32_failure(ERROR_ALREADY_EXISTS);
  struct stat parent;
  if (::stat(target.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
    return win32_failure(ERROR_PATH_NOT_FOUND);
  if (path_is_within(target, source)) return win32_failure(ERROR_INVALID_PARAMETER);
  if (open_files_->is_open_within(source)) return win32_failure(ERROR_SHARING_VIOLATION);

  auto source_at = locate_locked(source);
  auto target_at = locate_locked(target);
  if (source_at && source_at->key.empty()) return win32_failure(ERROR_ACCESS_DENIED);  // the sync root itself
  const bool same_root = source_at && target_at && source_at->root.path == target_at->root.path;

  if (source_at && !same_root) {
    // Outside the sync root nobody can bring the data later: fetch what is not on the disk.
    for (const auto& key : source_at->store->keys_in_tree(source_at->key)) {
      Located at{source_at->root, source_at->store, key, std::filesystem::path(source_at->root.path) / key};
      auto record = current_record_locked(at);
      if (!record) return record.error();
      if (*record && !(*record)->is_directory && !(*record)->hydrated)
        if (auto fetched = wait_for_data_locked(lock, at, **record, 0, (*record)->base_size); !fetched)
          return fetched;
    }
  }
  if (source_at) {
    auto record = current_record_locked(*source_at);
    if (!record) return record.error();
    if (*record) {
      std::uint32_t flags = CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE;
      if ((*record)->is_directory) flags |= CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY;
      if (same_root) flags |= CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE;
      RenameParameters params{flags, target.string()};
      if (auto agreed = report_and_wait_locked(lock, *source_at, **record, CF_CALLBACK_TYPE_NOTIFY_RENAME, params);
          !agreed)
        return agreed;
    }
  }
  // The provider's answer took time; never overwrite what appeared at the target meanwhile.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return errno_failure(errno);
  for (auto it = fetches_.begin(); it != fetches_.end(); ++it)
    if (path_is_within(it->second->path, source)) it->second->failure = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED);
  std::erase_if(fetches_, [&](const auto& item) { return path_is_within(item.second->path, source); });
  std::erase_if(arrived_, [&](const auto& item) { return path_is_within(item.first, source); });
  changed_.notify_all();
  if (same_root) return source_at->store->move_tree(source_at->key, target_at->key);
  if (source_at) return source_at->store->erase_tree(source_at->key);
  return ok();
}

}  // namespace vt::platform::detail
