// Listings of the local cloud-files layer: every item of a folder with what its record says.
#include <dirent.h>
#include <fcntl.h>

#include <optional>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/folder_watch.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {

Result<std::vector<PlaceholderListing>> LocalCloudFilesImpl::list_placeholders(const std::filesystem::path& folder) {
  const auto full = normal_path(folder);
  std::optional<Located> base;
  {
    std::lock_guard lock(mutex_);
    if (auto failure = begin_call_locked(CloudOp::ListDirectory, folder.string())) return *failure;
    auto located = locate_locked(full);
    // A folder outside every sync root lists as plain items; a root whose store cannot be read
    // fails, as showing its cloud-only files as plain files would offer zeros as content.
    if (!located && hresult_of(located.error()) != hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT))
      return located.error();
    if (located) base = *located;
  }
  const std::filesystem::path disk = base ? base->disk : full;

  // The folder is read and every item looked at without the layer's lock; only the records
  // are looked up under it, all in one step.
  struct Item {
    std::string name;
    struct stat st;
  };
  std::vector<Item> items;
  DIR* dir = ::opendir(disk.c_str());
  if (!dir) return errno_failure(errno);
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    Item item{std::move(name), {}};
    if (::fstatat(::dirfd(dir), item.name.c_str(), &item.st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    items.push_back(std::move(item));
  }
  ::closedir(dir);

  std::vector<PlaceholderListing> listed;
  listed.reserve(items.size());
  // One key buffer for the whole folder: a settled item costs no allocation of its own beyond
  // its name.
  std::string key = base && !base->key.empty() ? base->key + "/" : std::string();
  const std::size_t key_prefix = key.size();
  std::lock_guard lock(mutex_);
  for (auto& item : items) {
    const PlaceholderRecord* shown = nullptr;
    std::optional<PlaceholderRecord> record;
    if (base && !S_ISLNK(item.st.st_mode)) {
      key.resize(key_prefix);
      key += item.name;
      record = unchanged_record_locked(base->store, key, item.st);
      if (record) {
        shown = &*record;
      } else {
        Located at{base->root, base->store, key, base->full / item.name, disk / item.name, base->in_place,
                   base->root_disk};
        // The look taken before the lock may be older than the record (a fetch or a mark in
        // between): what is taken for a program's change must be looked at again under it.
        if (::lstat(at.disk.c_str(), &item.st) != 0) continue;  // gone meanwhile
        auto current = current_record_locked(at, &item.st);
        if (!current) return current.error();
        record = std::move(*current);
        if (record) shown = &*record;
        else if (is_orphan_placeholder(item.st)) continue;
      }
    }
    PlaceholderListing out;
    if (shown) {
      out.is_placeholder = true;
      out.file_identity = shown->identity;
      out.in_sync = shown->in_sync;
      out.state = PlaceholderSyncState{shown->content_version, shown->base_etag, shown->service_copy_differs};
    }
    const std::filesystem::path link_path = S_ISLNK(item.st.st_mode) ? disk / item.name : std::filesystem::path();
    out.data = find_data_of(std::move(item.name), item.st, link_path, shown);
    listed.push_back(std::move(out));
  }
  return listed;
}

std::optional<FolderStamp> LocalCloudFilesImpl::folder_stamp(const std::filesystem::path& folder) {
  const auto full = normal_path(folder);
  std::shared_ptr<FolderWatch> watch;
  std::filesystem::path disk;
  {
    std::lock_guard lock(mutex_);
    // Outside every sync root no record of ours changes what a listing shows; such a folder
    // is listed every time.
    auto located = locate_locked(full);
    if (!located) return std::nullopt;
    disk = located->disk;
    if (!folder_watch_tried_) {
      folder_watch_tried_ = true;
      folder_watch_ = FolderWatch::open();
      if (folder_watch_)
        listeners_[next_listener_++] = [watch = folder_watch_](const std::filesystem::path& changed) {
          watch->record_changed(changed);
        };
    }
    watch = folder_watch_;
  }
  // Should the tree move into or out of the backing folder meanwhile, the path names another
  // folder or none, whose stamp differs from every stamp the walk kept for this one.
  if (!watch) return std::nullopt;
  return watch->stamp(disk, full);
}

std::optional<FolderStamp> LocalCloudFilesImpl::tree_stamp(const std::filesystem::path& root) {
  std::shared_ptr<FolderWatch> watch;
  {
    std::lock_guard lock(mutex_);
    if (!locate_locked(normal_path(root))) return std::nullopt;
    // Until a first folder stamp starts the watch, no change is seen at all.
    watch = folder_watch_;
  }
  if (!watch) return std::nullopt;
  return watch->tree_stamp();
}

}  // namespace vt::platform::detail
