/*
 * Holds the process-wide map from file id to FileEntry, with a flag telling whether it was filled
 * since the last clear. Each function takes the one mutex, and lookups return copies, so no
 * reference into the map outlives the lock. Searches by path scan the whole map, as it is ordered
 * by id alone.
 */
#include "desktop/sync/file_index.h"

#include <mutex>
#include <algorithm>

#include "desktop/sync/paths.h"

namespace vt::sync {
namespace {

std::mutex FILE_INDEX_LOCK;
std::map<std::int64_t, FileEntry> FILE_INDEX;
// Removals leave it set: after a put and a remove of id 7 the size is 0 but this is still true,
// which tells an emptied index from one never filled.
bool FILE_INDEX_FILLED = false;  // since the last clear

}  // namespace

void file_index_put(std::int64_t id, FileEntry entry) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  FILE_INDEX[id] = std::move(entry);
  FILE_INDEX_FILLED = true;
}

bool file_index_remove(std::int64_t id) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX.erase(id) > 0;
}

std::optional<FileEntry> file_index_get(std::int64_t id) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto found = FILE_INDEX.find(id);
  if (found == FILE_INDEX.end()) return std::nullopt;
  return found->second;
}

std::size_t file_index_size() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX.size();
}

std::map<std::int64_t, FileEntry> file_index_copy() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX;
}

void file_index_clear() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  FILE_INDEX.clear();
  FILE_INDEX_FILLED = false;
}

bool file_index_ever_filled() {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return FILE_INDEX_FILLED;
}

// The visitor runs under the lock, which is not recursive: it must not call any file_index
// function, and a slow one holds up every other user of the index. file_index_copy suits longer
// work.
void file_index_visit(const std::function<void(std::int64_t id, const FileEntry& entry)>& visit) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  for (const auto& [id, entry] : FILE_INDEX) visit(id, entry);
}

// `pick` also runs under the lock, with the same limits as a visitor; the result is the number of
// entries erased.
std::size_t file_index_remove_if(const std::function<bool(const FileEntry& entry)>& pick) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  return std::erase_if(FILE_INDEX, [&pick](const auto& item) { return pick(item.second); });
}

std::optional<std::pair<std::int64_t, FileEntry>> file_index_find_by_path(const std::filesystem::path& path) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  // The map goes in ascending id order, so if two entries share a path the lowest id is returned.
  for (const auto& [id, entry] : FILE_INDEX)
    if (paths_equal_ci(entry.path, path)) return std::pair{id, entry};
  return std::nullopt;
}

void file_index_set_path(std::int64_t id, const std::filesystem::path& path, std::int64_t size, const Target& target,
                         const std::optional<std::string>& etag) {
  // Done before the index lock is taken, so the identity cache is never called with that lock
  // held.
  identity_cache_remove_ci(path);
  std::lock_guard lock(FILE_INDEX_LOCK);
  auto found = FILE_INDEX.find(id);
  if (found == FILE_INDEX.end()) {
    FILE_INDEX[id] = FileEntry{path, target.d, target.f, target.s, std::nullopt, etag, size};
    FILE_INDEX_FILLED = true;
    return;
  }
  FileEntry& entry = found->second;
  entry.path = path;
  entry.domain = target.d;
  entry.folder = target.f;
  entry.stored_name = target.s;
  entry.size = size;
  // Without a new etag the known one stays. The field that a new entry starts as nullopt is not
  // touched on an update either.
  if (etag) entry.etag = etag;
}

void file_index_remove_under(const std::filesystem::path& path) {
  std::lock_guard lock(FILE_INDEX_LOCK);
  std::erase_if(FILE_INDEX, [&](const auto& item) {
    return paths_equal_ci(item.second.path, path) || path_is_under(item.second.path, path);
  });
}

std::vector<std::string> indexed_domains() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(FILE_INDEX_LOCK);
    for (const auto& [id, entry] : FILE_INDEX) names.push_back(entry.domain);
  }
  // std::string compares as unsigned bytes through char_traits, so a shorter prefix comes first.
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring repeats, so it needs the sort: b, a, b becomes a, b, b and then
  // a, b. Both run on the local copy, after the lock is released.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace vt::sync
