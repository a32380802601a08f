// The trash and the earlier versions of files. A trashed file keeps its id, its place and its
// contents until it is restored or purged (by hand or after the retention days).
#include <algorithm>

#include "devservice/file_store.h"

namespace vt::devservice {

// Works on its own copy of the record, so the entry in files_ is untouched until the commit. The
// purge time is fixed here, at the moment of trashing.
Status FileStore::trash_locked(FileRecord record) {
  const int64_t now = now_ms();
  record.state = FileState::Trashed;
  record.deleted_ms = now;
  // The product is computed in 64 bits: 25 days are already 2,160,000,000 ms, more than a 32-bit
  // int can hold.
  record.purge_ms = now + int64_t{kRetentionDays} * 86'400'000;
  return commit_locked(std::move(record));
}

Result<FileRecord> FileStore::trash(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  // A file already in the trash answers 404 instead of getting a new purge time.
  if ((*owned)->state != FileState::Live) return fail("File not found", FailureKind::NotFound, 404);
  if (auto trashed = trash_locked(**owned); !trashed) return trashed.error();
  // Read back after the commit, so the caller gets the record as it was stored.
  return files_.at(id);
}

Result<FileRecord> FileStore::restore(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  if ((*owned)->state != FileState::Trashed) return fail("Not in the trash", FailureKind::NotFound, 404);
  FileRecord record = **owned;
  // The old place may have been taken meanwhile: the file comes back under a free name.
  if (live_at_locked(record.place)) record.place.stored_name = free_stored_name_locked(record.place);
  // The domain is looked up again because the record carries only its name.
  DomainRecord* domain = domain_locked(record.place.domain);
  if (!domain) return fail("Domain not found: " + record.place.domain, FailureKind::NotFound, 404);
  // The folder or subfolder may have been renamed or removed while the file was in the trash, so
  // it is made again before the file becomes live.
  if (auto made = ensure_folder_locked(*domain, record.place.folder, subpath_of(record.place.stored_name)); !made)
    return made.error();
  record.state = FileState::Live;
  record.deleted_ms = 0;
  record.purge_ms = 0;
  if (auto committed = commit_locked(std::move(record)); !committed) return committed.error();
  return files_.at(id);
}

Result<int64_t> FileStore::purge(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  if ((*owned)->state != FileState::Trashed) return fail("Not in the trash", FailureKind::NotFound, 404);
  FileRecord record = **owned;
  // Counts the current contents only; the sizes of earlier versions are not added.
  const int64_t freed = record.size;
  // Runs while the record still lists its versions; once they are cleared, their digests can no
  // longer be read from it.
  release_contents_locked(record);
  record.versions.clear();
  record.state = FileState::Gone;
  // The feed reported the file deleted when it was trashed; purging changes nothing there.
  if (auto committed = commit_locked(std::move(record), /*quiet=*/true); !committed) return committed.error();
  return freed;
}

// Deletes without a stay in the trash, and also accepts a file that is already there.
Status FileStore::remove(const std::string& account, int64_t id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  FileRecord record = **owned;
  // Read before the state is overwritten, because it decides whether the commit is quiet.
  const bool was_live = record.state == FileState::Live;
  release_contents_locked(record);
  record.versions.clear();
  record.state = FileState::Gone;
  record.deleted_ms = now_ms();
  return commit_locked(std::move(record), /*quiet=*/!was_live);
}

// The count and the bytes cover the whole trash, while `limit` shortens only the list of items.
TrashList FileStore::trash_list(const std::string& account, size_t limit) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  TrashList list;
  // Pointers avoid copying records that fall beyond the limit. They hold because the lock is kept
  // and nothing below changes files_.
  std::vector<const FileRecord*> trashed;
  for (const auto& [seq, id] : accounts_[account].by_seq) {
    const FileRecord& file = files_.at(id);
    if (file.state != FileState::Trashed) continue;
    trashed.push_back(&file);
    list.count += 1;
    list.bytes += file.size;
  }
  std::sort(trashed.begin(), trashed.end(), [](auto* a, auto* b) {
    // Latest deletion first. Files trashed in the same millisecond, as a folder removal can
    // produce, are ordered by descending id, so the order does not vary between calls.
    return a->deleted_ms != b->deleted_ms ? a->deleted_ms > b->deleted_ms : a->id > b->id;
  });
  for (size_t i = 0; i < trashed.size() && i < limit; ++i) {
    FileRecord copy = *trashed[i];
    copy.versions.clear();
    list.items.push_back(std::move(copy));
  }
  return list;
}

// Another account's version gives the same empty answer as an unknown id. Versions of trashed
// files are still found.
std::optional<std::pair<FileRecord, FileVersion>> FileStore::find_version(const std::string& account,
                                                                          int64_t version_id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owner = version_owner_.find(version_id);
  if (owner == version_owner_.end()) return std::nullopt;
  const FileRecord& file = files_.at(owner->second);
  if (file.account != account || file.state == FileState::Gone) return std::nullopt;
  const int64_t now = now_ms();
  for (const auto& version : file.versions) {
    // A version whose expiry equals the present moment already counts as expired.
    if (version.id == version_id && version.expires_ms > now) return std::pair{file, version};
  }
  return std::nullopt;
}

Result<FileRecord> FileStore::restore_version(const std::string& account, int64_t id, int64_t version_id) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  auto owned = owned_locked(account, id);
  if (!owned) return owned.error();
  if ((*owned)->state != FileState::Live) return fail("File not found", FailureKind::NotFound, 404);
  FileRecord record = **owned;
  // Done before the search, so an expired version cannot be chosen.
  drop_expired_versions_locked(record);
  auto chosen = std::find_if(record.versions.begin(), record.versions.end(),
                             [&](const FileVersion& v) { return v.id == version_id; });
  if (chosen == record.versions.end()) return fail("Version not found", FailureKind::NotFound, 404);
  // Copied first, since the erase below invalidates `chosen`. Its digest is not released, because
  // it becomes the current contents.
  const FileVersion restored = *chosen;
  record.versions.erase(chosen);
  // What was current becomes a version of its own, so a restore can itself be undone.
  const int64_t now = now_ms();
  // The newest version stands at the front, which leaves the oldest at the back for the loop
  // below. This must run before the digest and size are overwritten, as it saves their present
  // values.
  record.versions.insert(record.versions.begin(),
                         FileVersion{next_version_id_++, record.digest, record.size, record.updated_ms,
                                     now + int64_t{kVersionDays} * 86'400'000, "restore"});
  // One version left and one came in, so this shortens only a list that was already above the
  // limit.
  while (record.versions.size() > static_cast<size_t>(kVersionsKept)) {
    content_.release(record.versions.back().digest);
    record.versions.pop_back();
  }
  record.digest = restored.digest;
  record.size = restored.size;
  // The tag comes from the digest alone, so bringing back the same contents brings back the same
  // tag.
  record.etag = restored.digest.substr(0, 32);
  record.updated_ms = now;
  record.source = "restore";
  if (auto committed = commit_locked(std::move(record)); !committed) return committed.error();
  return files_.at(id);
}

}  // namespace vt::devservice
