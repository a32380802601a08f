// What programs do to the files of a sync folder, with the reports that the provider hears.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/local_cloud_files.h"

namespace vt::platform::detail {
namespace {

// Carries out what programs ask of files: opens, reads, deletes, moves and replacements, inside a
// sync root or outside one. The calls work under mutex_ and use locate_locked to turn a program's
// path into a place on the disk and a record key. Before a placeholder is removed or renamed,
// report_and_wait_locked asks the provider; then come the disk step, the end of pending fetches,
// the change to the records and the completion report. Open handles are counted in a shared table,
// which deletes and moves consult so that they can refuse with a sharing violation.
class HeldFile final : public OpenFile {
 public:
  // Shared ownership of the table lets a handle outlive the object that gave it out; the
  // destructor still has a table to count down in.
  HeldFile(std::shared_ptr<OpenTable> table, std::string path) : table_(std::move(table)), path_(std::move(path)) {
    // The table has a mutex of its own, so a handle can be dropped by a thread that does not hold
    // the layer's mutex_.
    std::lock_guard lock(table_->mutex);
    ++table_->counts[path_];
  }
  ~HeldFile() override {
    std::lock_guard lock(table_->mutex);
    // Two handles on one path count 2, then 1; the last one removes the entry, so the table lists
    // only paths that are open now.
    if (--table_->counts[path_] <= 0) table_->counts.erase(path_);
  }
  // A copy would count down twice for a single count up, and the path would look closed while a
  // handle still exists.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  std::shared_ptr<OpenTable> table_;
  std::string path_;
};

// Every item of a tree without entering links: the folder before its contents (pre-order)
// or after them (post-order).
void collect_tree(const std::filesystem::path& path, bool folder_first, std::vector<std::filesystem::path>& out) {
  // lstat looks at a link itself, so a link to a folder is listed as one item and its target is
  // never walked. A path that has vanished adds nothing.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (folder_first) out.push_back(path);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    std::vector<std::filesystem::path> children;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) children.push_back(entry.path());
    // Sorting makes the order of the provider's questions repeatable. For a folder a with x and y,
    // folder_first gives a, a/x, a/y; otherwise a/x, a/y, a.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) collect_tree(child, folder_first, out);
  }
  if (!folder_first) out.push_back(path);
}

// Removes a single item: rmdir refuses a folder that still has contents, so callers must have
// removed the children first.
Status remove_one(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno_failure(errno);
  if ((S_ISDIR(st.st_mode) ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) != 0) return errno_failure(errno);
  return ok();
}

}  // namespace

// Brings no data: the item only has to exist on the disk. The handle is counted under the
// normalized program path, not the disk path, because the checks in deletes and moves ask by that
// path.
Result<std::unique_ptr<OpenFile>> LocalCloudFilesImpl::open_file(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::OpenFile, path.string())) return *failure;
  const auto full = normal_path(path);
  auto at = locate_locked(full);
  const std::filesystem::path disk = at ? at->disk : full;
  struct stat st;
  if (::lstat(disk.c_str(), &st) != 0) return errno_failure(errno);
  if (at) note_use_locked(*at);
  return std::unique_ptr<OpenFile>(std::make_unique<HeldFile>(open_files_, full.string()));
}

// Returns at most length bytes, fewer at the end of the file: offset 80 and length 50 in a
// 100-byte file give 20 bytes, and an offset past the end gives an empty string.
Result<std::string> LocalCloudFilesImpl::read_file(const std::filesystem::path& path, std::int64_t offset,
                                                   std::int64_t length) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::ReadFile, path.string())) return *failure;
  if (offset < 0 || length < 0) return win32_failure(ERROR_INVALID_PARAMETER);
  const auto full = normal_path(path);
  // The reader holds the file open, so nobody frees its data between the fetch and the read.
  HeldFile held(open_files_, full.string());
  std::filesystem::path disk = full;
  if (auto at = locate_locked(full)) {
    disk = at->disk;
    if (auto fetched = make_available_locked(lock, *at, offset, length); !fetched) return fetched.error();
  }
  // The disk read runs without mutex_, so a slow read does not hold up other calls. From here the
  // held handle protects the data: dehydrate_locked refuses a file that is counted as open.
  lock.unlock();

  int fd = ::open(disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  std::string data(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  // pread may deliver less than asked or be interrupted by a signal, so the loop goes on from got
  // until the buffer is full or the file ends.
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, offset + static_cast<std::int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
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

// FolderFirst asks about every item before the tree goes in one sweep; ChildrenFirst asks about
// and removes one item at a time. If a holds x and y and the provider refuses y, FolderFirst
// leaves everything in place, while ChildrenFirst has already removed x and keeps y and a.
Status LocalCloudFilesImpl::delete_item(const std::filesystem::path& path, DeleteOrder order) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::DeleteItem, path.string())) return *failure;
  const auto full = normal_path(path);
  auto base = locate_locked(full);
  // A path outside every sync root is an ordinary one and goes on without a base; any other
  // failure to locate it ends the call.
  if (!base && hresult_of(base.error()) != hresult_from_win32(ERROR_CLOUD_FILE_NOT_UNDER_SYNC_ROOT)) return base.error();
  struct stat st;
  if (::lstat((base ? base->disk : full).c_str(), &st) != 0) return errno_failure(errno);
  if (open_files_->is_open_within(full)) return win32_failure(ERROR_SHARING_VIOLATION);
  if (!base) {
    std::error_code ec;
    std::filesystem::remove_all(full, ec);
    return ec ? errno_failure(ec.value()) : ok();
  }
  if (base->key.empty()) return win32_failure(ERROR_ACCESS_DENIED);  // the sync root itself

  std::vector<std::filesystem::path> items;
  collect_tree(base->disk, order == DeleteOrder::FolderFirst, items);
  struct Agreed {
    Located at;
    PlaceholderRecord record;
  };
  std::vector<Agreed> agreed;
  // Each removal the provider agreed to is followed by word of whether it happened.
  auto complete = [&](const Agreed& item, bool done) {
    report_completion_locked(item.at, item.record, CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION,
                             DeleteCompletionParameters{item.record.is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u,
                                                        done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL});
  };
  for (const auto& item_disk : items) {
    // Turns the disk path back into the program's path: with root_disk /d/s, the item /d/s/a/b
    // gives a/b, which is then joined to the root's own path.
    const std::string rel = item_disk.lexically_relative(base->root_disk).generic_string();
    auto at = locate_locked(std::filesystem::path(base->root.path) / rel);
    if (!at) return at.error();
    auto record = current_record_locked(*at);
    if (!record) return record.error();
    // An item without a record is plain, so the provider is not asked about it.
    if (*record) {
      DeleteParameters params{(*record)->is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u};
      // The wait lets go of the mutex between looks, so other calls can run meanwhile. It also
      // succeeds when no provider is connected or the provider does not listen for this kind of
      // change.
      if (auto said = report_and_wait_locked(lock, *at, **record, CF_CALLBACK_TYPE_NOTIFY_DELETE, params); !said) {
        // Matters for FolderFirst, where earlier items were agreed to but are still on the disk.
        // With ChildrenFirst the list is empty here, as each item is taken off once it has been
        // dealt with.
        for (const auto& earlier : agreed) complete(earlier, false);
        return said;
      }
      agreed.push_back({*at, **record});
    }
    if (order == DeleteOrder::ChildrenFirst) {
      abort_fetches_locked(at->full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
      Status removed = remove_one(item_disk);
      notify_changed_locked(at->full);
      // The record goes only after the item has left the disk, so a failed removal keeps its
      // record.
      if (removed) removed = at->store->erase_tree(at->key);
      if (*record) complete(agreed.back(), bool(removed));
      if (*record) agreed.pop_back();
      if (!removed) return removed;
    }
  }
  if (order == DeleteOrder::FolderFirst) {
    // abort_fetches_locked compares whole paths, so aborting the folder alone would leave readers
    // of the files inside it waiting.
    for (const auto& item : agreed) abort_fetches_locked(item.at.full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
    std::error_code ec;
    std::filesystem::remove_all(base->disk, ec);
    notify_changed_locked(base->full);
    struct stat left;
    // remove_all can stop halfway, so each item is looked up again and its report tells its own
    // outcome, not that of the whole sweep.
    for (const auto& item : agreed) complete(item, ::lstat(item.at.disk.c_str(), &left) != 0);
    // Records of what is still there stay with it.
    for (const auto& item : agreed)
      if (::lstat(item.at.disk.c_str(), &left) != 0) (void)base->store->erase_tree(item.at.key);
    if (ec) return errno_failure(ec.value());
  }
  lock.unlock();
  flush_stores();
  return ok();
}

// Removes one entry without descending into it. Unlike delete_item, it has no fallback for paths
// outside a sync root: the failure to locate them is returned.
Status LocalCloudFilesImpl::remove_entry(const std::filesystem::path& path) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::DeleteItem, path.string())) return *failure;
  auto at = locate_locked(path);
  if (!at) return at.error();
  if (at->key.empty()) return win32_failure(ERROR_ACCESS_DENIED);
  struct stat st;
  if (::lstat(at->disk.c_str(), &st) != 0) return errno_failure(errno);
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    // is_empty answers false when it fails, so a folder that cannot be read is refused as not
    // empty.
    if (!std::filesystem::is_empty(at->disk, ec)) return win32_failure(ERROR_DIR_NOT_EMPTY);
  }
  auto record = current_record_locked(*at, &st);
  if (!record) return record.error();
  if (!*record) {
    if (is_orphan_placeholder(st)) return win32_failure(ERROR_FILE_NOT_FOUND);
    return remove_one(at->disk);  // a plain item: no one to ask
  }
  if (open_files_->is_open_within(at->full)) return win32_failure(ERROR_SHARING_VIOLATION);
  const PlaceholderRecord placeholder = **record;
  DeleteParameters params{placeholder.is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u};
  if (auto said = report_and_wait_locked(lock, *at, placeholder, CF_CALLBACK_TYPE_NOTIFY_DELETE, params); !said)
    return said;
  // Readers still waiting for this file's data are woken with an error, as the data can no longer
  // arrive.
  abort_fetches_locked(at->full.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
  Status removed = remove_one(at->disk);
  if (removed) removed = at->store->erase_tree(at->key);
  report_completion_locked(*at, placeholder, CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION,
                           DeleteCompletionParameters{params.flags, removed ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL});
  lock.unlock();
  flush_stores();
  return removed;
}

Status LocalCloudFilesImpl::move_item(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::unique_lock lock(mutex_);
  if (auto failure = begin_call_locked(CloudOp::MoveItem, from.string() + " -> " + to.string())) return *failure;
  // Without a Replaced value the target name must be free.
  Status moved = move_locked(lock, from, to, std::nullopt);
  lock.unlock();
  flush_stores();
  return moved;
}

// Needs the mutex held and begin_call_locked already passed. A replaced value means the target is
// a placeholder whose deletion the provider has agreed to; this method then reports how that
// deletion ended as well as the rename.
Status LocalCloudFilesImpl::move_locked(std::unique_lock<std::mutex>& lock, const std::filesystem::path& from,
                                        const std::filesystem::path& to, const std::optional<Replaced>& replaced) {
  const auto source = normal_path(from), target = normal_path(to);
  auto source_at = locate_locked(source);
  auto target_at = locate_locked(target);
  const std::filesystem::path source_disk = source_at ? source_at->disk : source;
  const std::filesystem::path target_disk = target_at ? target_at->disk : target;
  struct stat st;
  if (::lstat(source_disk.c_str(), &st) != 0) return errno_failure(errno);
  // Taken now, because the check of the target below reuses st.
  const bool source_is_folder = S_ISDIR(st.st_mode);
  if (!replaced && ::lstat(target_disk.c_str(), &st) == 0) return win32_failure(ERROR_ALREADY_EXISTS);
  struct stat parent;
  if (::stat(target_disk.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
    return win32_failure(ERROR_PATH_NOT_FOUND);
  // A folder cannot go into itself, as in /r/a to /r/a/b.
  if (path_is_within(target, source)) return win32_failure(ERROR_INVALID_PARAMETER);
  if (open_files_->is_open_within(source)) return win32_failure(ERROR_SHARING_VIOLATION);

  if (source_at && source_at->key.empty()) return win32_failure(ERROR_ACCESS_DENIED);  // the sync root itself
  const bool same_root = source_at && target_at && source_at->root.path == target_at->root.path;

  if (source_at && !same_root) {
    // Outside the sync root nobody can bring the data later: fetch what is not on the disk.
    for (const auto& key : source_at->store->keys_in_tree(source_at->key)) {
      auto at = locate_locked(std::filesystem::path(source_at->root.path) / key);
      if (!at) return at.error();
      // The length stands for "to the end" and leaves room for adding an offset without overflow.
      // wait_for_data_locked cuts it to the file's size, so a 5000-byte file is asked for as 0 to
      // 5000.
      if (auto fetched = make_available_locked(lock, *at, 0, std::numeric_limits<std::int64_t>::max() / 2); !fetched)
        return fetched;
    }
  }
  auto complete_replaced = [&](bool done) {
    if (!replaced) return;
    report_completion_locked(replaced->at, replaced->record, CF_CALLBACK_TYPE_NOTIFY_DELETE_COMPLETION,
                             DeleteCompletionParameters{replaced->record.is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u,
                                                        done ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL});
  };
  std::optional<PlaceholderRecord> reported;
  // A folder moved within one root ends up with all three flags; a file moved out of its root
  // keeps just this one.
  std::uint32_t flags = CF_CALLBACK_RENAME_FLAG_SOURCE_IN_SCOPE;
  if (source_at) {
    auto record = current_record_locked(*source_at);
    if (!record) return record.error();
    if (*record) {
      if ((*record)->is_directory) flags |= CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY;
      if (same_root) flags |= CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE;
      RenameParameters params{flags, target.string()};
      if (auto agreed = report_and_wait_locked(lock, *source_at, **record, CF_CALLBACK_TYPE_NOTIFY_RENAME, params);
          !agreed) {
        if (replaced) complete_replaced(false);
        return agreed;
      }
      // Remembered for the completion report at the end; it stays empty for plain items, which
      // nobody was asked about.
      reported = **record;
    } else if (source_is_folder && !source_at->store->keys_in_tree(source_at->key).empty()) {
      // A folder a program made (no record of its own) that holds placeholders: its files move
      // with it, so the provider hears of it as of any folder.
      PlaceholderRecord folder;
      folder.is_directory = true;
      flags |= CF_CALLBACK_RENAME_FLAG_IS_DIRECTORY;
      if (same_root) flags |= CF_CALLBACK_RENAME_FLAG_TARGET_IN_SCOPE;
      RenameParameters params{flags, target.string()};
      if (auto agreed = report_and_wait_locked(lock, *source_at, folder, CF_CALLBACK_TYPE_NOTIFY_RENAME, params);
          !agreed) {
        if (replaced) complete_replaced(false);
        return agreed;
      }
      reported = folder;
    }
  }
  Status moved = ok();
  if (replaced) {
    // The replaced placeholder's record goes with it; the rename itself stays one atomic step,
    // so no program ever finds the name missing.
    if (::renameat2(AT_FDCWD, source_disk.c_str(), AT_FDCWD, target_disk.c_str(), 0) != 0) {
      moved = errno_failure(errno);
    } else {
      abort_fetches_locked(target.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
      notify_changed_locked(source);
      notify_changed_locked(target);
      // Clears the old record before move_tree brings the source's record to the same key.
      moved = replaced->at.store->erase_tree(replaced->at.key);
    }
    complete_replaced(bool(moved));
    if (!moved) return moved;
  } else if (::renameat2(AT_FDCWD, source_disk.c_str(), AT_FDCWD, target_disk.c_str(), RENAME_NOREPLACE) != 0) {
    // The provider's answer took time; never overwrite what appeared at the target meanwhile.
    moved = errno_failure(errno);
  } else {
    notify_changed_locked(source);
  }
  if (moved) {
    // Covers the whole tree under source, where abort_fetches_locked matches one path. Waiting
    // readers share the session, so the failure must be set before the entry is erased: that is
    // what ends their wait.
    for (auto it = fetches_.begin(); it != fetches_.end(); ++it)
      if (path_is_within(it->second->path, source))
        it->second->failure = hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED);
    std::erase_if(fetches_, [&](const auto& item) { return path_is_within(item.second->path, source); });
    // Ranges noted under the old path would otherwise count as arrived data for a new file of that
    // name.
    std::erase_if(arrived_, [&](const auto& item) { return path_is_within(item.first, source); });
    changed_.notify_all();
    if (same_root) {
      moved = source_at->store->move_tree(source_at->key, target_at->key);
      // A rename touches the item's change time, which is no change of its content.
      if (auto record = moved ? target_at->store->find(target_at->key) : std::nullopt)
        moved = rebase_locked(*target_at, *record);
    } else if (source_at) {
      // The item has left the root, and its data was fetched above, so its records are no longer
      // needed.
      moved = source_at->store->erase_tree(source_at->key);
    }
  }
  if (reported) {
    // Outside the root there is no location of the target in it, so the source's location is used
    // with the new path. The report thus reaches the provider that was asked.
    Located at_target = same_root ? *target_at : *source_at;
    at_target.full = target;
    report_completion_locked(at_target, *reported, CF_CALLBACK_TYPE_NOTIFY_RENAME_COMPLETION,
                             RenameCompletionParameters{flags, source.string(), moved ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL});
  }
  return moved;
}

Status LocalCloudFilesImpl::replace_item(const std::filesystem::path& from, const std::filesystem::path& to) {
  {
    std::unique_lock lock(mutex_);
    const auto source = normal_path(from), target = normal_path(to);
    auto source_at = locate_locked(source);
    auto target_at = locate_locked(target);
    const std::filesystem::path target_disk = target_at ? target_at->disk : target;
    struct stat target_st;
    if (::lstat(target_disk.c_str(), &target_st) != 0 || !target_at || target_at->key.empty()) {
      // move_item locks mutex_ itself, and a std::mutex taken twice by one thread would deadlock.
      // It also makes its own begin_call_locked, which is why that call comes only after this
      // hand-over.
      lock.unlock();
      return move_item(from, to);
    }
    if (auto failure = begin_call_locked(CloudOp::MoveItem, from.string() + " => " + to.string())) return *failure;
    const std::filesystem::path source_disk = source_at ? source_at->disk : source;
    struct stat source_st;
    if (::lstat(source_disk.c_str(), &source_st) != 0) return errno_failure(errno);
    std::optional<PlaceholderRecord> source_record;
    if (source_at) {
      auto record = current_record_locked(*source_at, &source_st);
      if (!record) return record.error();
      source_record = *record;
    }
    auto target_record = current_record_locked(*target_at, &target_st);
    if (!target_record) return target_record.error();
    // Only a placeholder is refused while open. When a plain file is replaced, handles already
    // open keep reading the old inode.
    if (open_files_->is_open_within(target) && *target_record) return win32_failure(ERROR_SHARING_VIOLATION);

    if (!source_record && !*target_record) {
      // Plain items on both sides: nobody to ask, and the replacement stays atomic.
      if (::rename(source_disk.c_str(), target_disk.c_str()) != 0) return errno_failure(errno);
    } else if (!source_record && *target_record && !(*target_record)->is_directory && S_ISREG(source_st.st_mode)) {
      // An editor's safe-save: a new file written beside the placeholder and renamed over it.
      // The placeholder stays (identity, pin, place on the service) and holds the new content.
      if (::rename(source_disk.c_str(), target_disk.c_str()) != 0) return errno_failure(errno);
      // Fetches under way were for the old content, which the rename has just replaced.
      abort_fetches_locked(target.string(), hresult_from_win32(ERROR_CLOUD_FILE_REQUEST_ABORTED));
      PlaceholderRecord record = **target_record;
      // The new file came with all its data, so nothing is left to fetch, and transfer_locked
      // turns away late data for a hydrated record.
      record.hydrated = true;
      // Keeps the permission bits and drops the file type: 0100644 becomes 0644.
      record.mode = source_st.st_mode & 07777;
      if (auto saved = bump_locked(*target_at, record); !saved) return saved;
    } else {
      // A replaced placeholder is reported deleted first, and the rename after it (the provider
      // sees the target's place free); it goes only once both are agreed, so a refused rename
      // loses nothing. A plain target has nobody to ask.
      std::optional<Replaced> replaced;
      if (*target_record) {
        const PlaceholderRecord victim = **target_record;
        DeleteParameters params{victim.is_directory ? CF_CALLBACK_DELETE_FLAG_IS_DIRECTORY : 0u};
        if (auto said = report_and_wait_locked(lock, *target_at, victim, CF_CALLBACK_TYPE_NOTIFY_DELETE, params); !said)
          return said;
        // Holds the location and record as they were when the provider agreed, because the
        // completion report needs them after the target is gone.
        replaced = Replaced{*target_at, victim};
      } else if (::unlink(target_disk.c_str()) != 0 && !(errno == EISDIR && ::rmdir(target_disk.c_str()) == 0)) {
        return errno_failure(errno);
      }
      Status moved = move_locked(lock, from, to, replaced);
      lock.unlock();
      flush_stores();
      return moved;
    }
  }
  flush_stores();
  return ok();
}

}  // namespace vt::platform::detail
