// Domains, folders and subfolders of the file store. Folders exist apart from their files:
// removing the last file of a folder leaves the folder, and an empty folder can be removed.
#include <algorithm>

#include "devservice/file_store.h"

namespace vt::devservice {
namespace {

// domains() starts each listing from these names, so they show up even in a domain whose record
// holds none of them.
constexpr const char* kSystemFolders[] = {"audio", "css", "docs", "files", "fonts", "img", "js", "video"};

// True only for paths strictly below the prefix, at a whole level: "a/b/c" is under "a/b", while
// "a/bc" and "a/b" itself are not. The size test comes first and keeps path[prefix.size()] inside
// the string.
bool under(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

}  // namespace

// Gives a pointer into domains_, null for an unknown domain. It is to be used only while mutex_
// stays held.
FileStore::DomainRecord* FileStore::domain_locked(const std::string& domain) {
  auto found = domains_.find(domain);
  return found == domains_.end() ? nullptr : &found->second;
}

// An unknown domain answers 404 and one of another account 403. After a pass, and under the same
// lock, callers dereference domain_locked() without a null test.
Status FileStore::check_domain_locked(const std::string& account, const std::string& domain) const {
  auto found = domains_.find(domain);
  if (found == domains_.end()) return fail("Domain not found: " + domain, FailureKind::NotFound, 404);
  if (found->second.account != account) return fail("No access to domain " + domain, FailureKind::Refused, 403);
  return ok();
}

// Records the folder and every level of the subpath, so a nested subfolder never stands without
// its parents: "a/b/c" inserts "a", "a/b" and "a/b/c". The domain is saved only when something was
// added, which makes repeated calls cheap.
Status FileStore::ensure_folder_locked(DomainRecord& domain, const std::string& folder, const std::string& subpath) {
  bool changed = false;
  // An existing folder keeps its set of subfolders, since try_emplace does not replace the value.
  auto [entry, added] = domain.folders.try_emplace(folder);
  changed |= added;
  if (!subpath.empty()) {
    std::string prefix;
    for (const auto& level : split(subpath, '/')) {
      prefix += (prefix.empty() ? "" : "/") + level;
      changed |= entry->second.insert(prefix).second;
    }
  }
  return changed ? save_domain_locked(domain) : ok();
}

// Creating a domain again from the owning account succeeds and changes nothing; from another
// account it is refused with 409. The name is checked before the lock is taken.
Status FileStore::create_domain(const std::string& account, const std::string& domain) {
  if (auto checked = check_domain_name(domain); !checked) return checked;
  std::lock_guard lock(mutex_);
  if (auto found = domains_.find(domain); found != domains_.end()) {
    if (found->second.account == account) return ok();
    return fail("Domain " + domain + " belongs to another account", FailureKind::Refused, 409);
  }
  DomainRecord& record = domains_[domain];
  record.name = domain;
  record.account = account;
  return save_domain_locked(record);
}

Status FileStore::check_domain(const std::string& account, const std::string& domain) {
  std::lock_guard lock(mutex_);
  return check_domain_locked(account, domain);
}

// Returns a copy of the account name, which stays usable after the lock is released.
std::optional<std::string> FileStore::domain_owner(const std::string& domain) {
  std::lock_guard lock(mutex_);
  auto found = domains_.find(domain);
  if (found == domains_.end()) return std::nullopt;
  return found->second.account;
}

bool FileStore::has_domains(const std::string& account) {
  std::lock_guard lock(mutex_);
  return std::any_of(domains_.begin(), domains_.end(), [&](const auto& entry) { return entry.second.account == account; });
}

std::vector<DomainView> FileStore::domains(const std::string& account) {
  std::lock_guard lock(mutex_);
  std::vector<DomainView> views;
  for (const auto& [name, domain] : domains_) {
    if (domain.account != account) continue;
    std::map<std::string, FolderView> folders;
    // The system folders go in first and the recorded ones are laid over them, so a system folder
    // that has subfolders appears once, with its subfolders. The map also puts the result in name
    // order.
    for (const char* system : kSystemFolders) folders[system] = FolderView{system, {}, true};
    for (const auto& [folder, subpaths] : domain.folders) {
      FolderView& view = folders[folder];
      view.name = folder;
      view.system = is_system_folder(folder);
      view.subfolders.assign(subpaths.begin(), subpaths.end());
    }
    DomainView view{name, {}};
    for (auto& [folder, folder_view] : folders) view.folders.push_back(std::move(folder_view));
    views.push_back(std::move(view));
  }
  return views;
}

Status FileStore::create_folder(const std::string& account, const std::string& domain, const std::string& folder,
                                const std::string& subpath) {
  if (auto checked = check_folder_name(folder); !checked) return checked;
  if (auto checked = check_subpath(subpath); !checked) return checked;
  std::lock_guard lock(mutex_);
  if (auto checked = check_domain_locked(account, domain); !checked) return checked;
  // Both names were checked before the lock was taken, and the domain check ran under it, so the
  // dereference cannot meet a null pointer.
  return ensure_folder_locked(*domain_locked(domain), folder, subpath);
}

// Moves the live files first, then the folder's own entry, and returns how many files moved.
// Trashed files keep the old folder name; restore() recreates that folder when one of them comes
// back.
Result<int64_t> FileStore::rename_folder(const std::string& account, const std::string& domain,
                                         const std::string& folder, const std::string& new_name) {
  std::lock_guard lock(mutex_);
  sweep_locked();
  if (auto checked = check_domain_locked(account, domain); !checked) return checked.error();
  DomainRecord& record = *domain_locked(domain);
  if (is_system_folder(folder)) return fail("System folders cannot be renamed", FailureKind::Refused, 403);
  if (!record.folders.contains(folder)) return fail("Folder not found: " + folder, FailureKind::NotFound, 404);
  if (auto checked = check_folder_name(new_name); !checked) return checked.error();
  // Comes after the existence check, so renaming a missing folder to its own name still answers
  // 404.
  if (new_name == folder) return int64_t{0};
  // A system name counts as taken even when this domain has no record of it, because domains()
  // lists it anyway.
  if (is_system_folder(new_name) || record.folders.contains(new_name))
    return fail("Folder " + new_name + " already exists", FailureKind::Refused, 409);

  // The ids are gathered before the first commit, so the walk over by_seq does not depend on what
  // committing does to the account's index.
  std::vector<int64_t> moving;
  for (const auto& [seq, id] : accounts_[account].by_seq) {
    const FileRecord& file = files_.at(id);
    if (file.state == FileState::Live && file.place.domain == domain && file.place.folder == folder) moving.push_back(id);
  }
  for (int64_t id : moving) {
    // The change is made on a copy and handed to commit_locked(), not written into files_
    // directly.
    FileRecord file = files_.at(id);
    file.place.folder = new_name;
    if (auto committed = commit_locked(std::move(file)); !committed) return committed.error();
  }
  // A map key cannot be changed in place. Taking the node out and putting it back under the new
  // name keeps the subfolder set without copying it, and the insert finds the name free because of
  // the check above.
  auto node = record.folders.extract(folder);
  node.key() = new_name;
  record.folders.insert(std::move(node));
  if (auto saved = save_domain_locked(record); !saved) return saved.error();
  return static_cast<int64_t>(moving.size());
}

// Works in two passes: the first computes and checks every target place, the second commits. A bad
// name or a conflict is therefore reported before any file has moved.
Result<int64_t> FileStore::rename_subfolder(const std::string& account, const std::string& domain,
                                            const std::string& folder, const std::string& path,
                                            const std::string& new_path) {
  if (path.empty() || new_path.empty()) return fail("path and new_path are required", FailureKind::InvalidArgument, 422);
  if (auto checked = check_subpath(path); !checked) return checked.error();
  if (auto checked = check_subpath(new_path); !checked) return checked.error();
  // Refuses "a" to "a/b", where the subfolder would have to contain itself. The opposite
  // direction, "a/b" to "a", is allowed.
  if (under(new_path, path)) return fail("A folder cannot move into itself", FailureKind::InvalidArgument, 422);
  std::lock_guard lock(mutex_);
  sweep_locked();
  if (auto checked = check_domain_locked(account, domain); !checked) return checked.error();
  DomainRecord& record = *domain_locked(domain);
  auto folder_entry = record.folders.find(folder);
  if (folder_entry == record.folders.end()) return fail("Folder not found: " + folder, FailureKind::NotFound, 404);

  std::vector<std::pair<int64_t, Place>> moving;
  for (const auto& [seq, id] : accounts_[account].by_seq) {
    const FileRecord& file = files_.at(id);
    if (file.state != FileState::Live || file.place.domain != domain || file.place.folder != folder) continue;
    if (!under(file.place.stored_name, path)) continue;
    Place target = file.place;
    // Only the leading path is exchanged. With path "a/b" and new_path "x", "a/b/c.txt" keeps
    // "/c.txt" and becomes "x/c.txt".
    target.stored_name = new_path + file.place.stored_name.substr(path.size());
    if (auto checked = check_stored_name(target.stored_name); !checked) return checked.error();
    moving.emplace_back(id, std::move(target));
  }
  // A subfolder counts as existing when it is recorded or when a live file lies below it; either
  // one is enough.
  if (moving.empty() && !folder_entry->second.contains(path))
    return fail("Subfolder not found: " + path, FailureKind::NotFound, 404);
  if (path == new_path) return int64_t{0};
  // A target held by a file that is itself moving is no conflict. Renaming "a/b" to "a" sends
  // "a/b/b/x" to "a/b/x", whose present holder leaves for "a/x" in the same call.
  std::set<int64_t> moving_ids;
  for (const auto& [id, target] : moving) moving_ids.insert(id);
  for (const auto& [id, target] : moving) {
    if (auto occupant = live_at_locked(target); occupant && !moving_ids.contains(*occupant))
      return fail("A file named " + target.stored_name + " already exists", FailureKind::Refused, 409);
  }
  for (auto& [id, target] : moving) {
    FileRecord file = files_.at(id);
    file.place = std::move(target);
    if (auto committed = commit_locked(std::move(file)); !committed) return committed.error();
  }
  // Set elements cannot be edited, so the set is built anew. For "a/b" to "x", "a/b/c" turns into
  // "x/c" and "a/bc" stays. A name that already exists at the target merges with it.
  std::set<std::string> renamed;
  for (const auto& sub : folder_entry->second) {
    if (sub == path) renamed.insert(new_path);
    else if (under(sub, path)) renamed.insert(new_path + sub.substr(path.size()));
    else renamed.insert(sub);
  }
  folder_entry->second = std::move(renamed);
  // Adds the parents the new path may lack, such as "x" for "x/y".
  if (auto made = ensure_folder_locked(record, folder, new_path); !made) return made.error();
  // This save is needed as well: ensure_folder_locked() writes only when it added a level, and
  // would not notice that the set was replaced.
  if (auto saved = save_domain_locked(record); !saved) return saved.error();
  return static_cast<int64_t>(moving.size());
}

// Sends the live files inside to the trash and then drops the folder records, returning the number
// of files trashed. An empty subpath means the whole folder.
Result<int64_t> FileStore::delete_folder(const std::string& account, const std::string& domain,
                                         const std::string& folder, const std::string& subpath, NonEmpty non_empty) {
  if (auto checked = check_subpath(subpath); !checked) return checked.error();
  std::lock_guard lock(mutex_);
  sweep_locked();
  if (auto checked = check_domain_locked(account, domain); !checked) return checked.error();
  DomainRecord& record = *domain_locked(domain);
  // Only a whole system folder is protected; its subfolders can be removed.
  if (subpath.empty() && is_system_folder(folder)) return fail("System folders cannot be removed", FailureKind::Refused, 403);
  auto folder_entry = record.folders.find(folder);
  // A system folder may hold files without being recorded, so a missing entry is an error for
  // other folders only.
  if (folder_entry == record.folders.end() && !is_system_folder(folder))
    return fail("Folder not found: " + folder, FailureKind::NotFound, 404);

  std::vector<int64_t> inside;
  for (const auto& [seq, id] : accounts_[account].by_seq) {
    const FileRecord& file = files_.at(id);
    if (file.state != FileState::Live || file.place.domain != domain || file.place.folder != folder) continue;
    if (subpath.empty() || under(file.place.stored_name, subpath)) inside.push_back(id);
  }
  const bool known_subfolder = folder_entry != record.folders.end() && folder_entry->second.contains(subpath);
  if (!subpath.empty() && inside.empty() && !known_subfolder)
    return fail("Subfolder not found: " + subpath, FailureKind::NotFound, 404);
  // Only live files make a folder non-empty. Trashed files and empty subfolders do not stop the
  // removal.
  if (!inside.empty() && non_empty == NonEmpty::Refuse)
    return fail("Folder is not empty", FailureKind::Refused, 409);
  for (int64_t id : inside) {
    if (auto trashed = trash_locked(files_.at(id)); !trashed) return trashed.error();
  }
  if (folder_entry != record.folders.end()) {
    if (subpath.empty()) {
      record.folders.erase(folder_entry);
    } else {
      // Removes the subfolder with everything below it and leaves its parents: deleting "a/b"
      // drops "a/b" and "a/b/c" but keeps "a" and "a/bc".
      std::erase_if(folder_entry->second, [&](const std::string& sub) { return sub == subpath || under(sub, subpath); });
    }
    if (auto saved = save_domain_locked(record); !saved) return saved.error();
  }
  return static_cast<int64_t>(inside.size());
}

}  // namespace vt::devservice
