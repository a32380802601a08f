// FILE_INDEX: every file of the service the engine knows in the active account's sync folder,
// keyed by file id. The change feed fills it, uploads and renames move entries to new paths,
// and lookups by local path take the exact path first, then one differing in letter case. Each operation holds the index's
// lock for one step and never calls out while holding it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/sync/tables/identity.h"

namespace vt::sync {

struct FileEntry {
  std::filesystem::path path;  // where the file's placeholder lies
  std::string domain;
  std::string folder;  // empty when the file has none
  std::string stored_name;
  std::optional<std::string> updated_at;
  std::optional<std::string> etag;
  std::int64_t size = 0;

  Target target() const { return {domain, folder, stored_name}; }
  bool operator==(const FileEntry&) const = default;
};

// Puts the entry under the id, replacing what was there.
void file_index_put(std::int64_t id, FileEntry entry);
bool file_index_remove(std::int64_t id);
std::optional<FileEntry> file_index_get(std::int64_t id);
std::size_t file_index_size();
std::map<std::int64_t, FileEntry> file_index_copy();
void file_index_clear();
// Visits every entry in the index's order while the lock is held; the visitor only reads the
// entry and never calls out (no file system, no other lock).
void file_index_visit(const std::function<void(std::int64_t id, const FileEntry& entry)>& visit);
// The same for the ids alone, in ascending order, without reading the entries.
void file_index_visit_ids(const std::function<void(std::int64_t id)>& visit);
// Removes every entry the predicate picks, in one step; the predicate is bound like a visitor.
// Gives how many went.
std::size_t file_index_remove_if(const std::function<bool(const FileEntry& entry)>& pick);
// Whether any entry was put since the last clear: an index that was never filled tells nothing
// about what the service holds, while one emptied by deletions does.
bool file_index_ever_filled();

// The entry whose path is `path` letter for letter; when none is, the one whose path differs at
// most in letter case. The service can hold "Note.txt" and "note.txt" side by side, and each
// must find its own entry. Among equals the lowest id wins. Found through a table keyed by path,
// not by a walk of the index.
std::optional<std::pair<std::int64_t, FileEntry>> file_index_find_by_path(const std::filesystem::path& path);
// Only the entry whose path is `path` letter for letter.
std::optional<std::pair<std::int64_t, FileEntry>> file_index_find_exact_path(const std::filesystem::path& path);

// After an upload or a move: forgets the identity-cache entries of the path, then moves the
// id's entry to the path with the target's names and the size (the etag only when given), or
// adds a new entry without a change time.
void file_index_set_path(std::int64_t id, const std::filesystem::path& path, std::int64_t size, const Target& target,
                         const std::optional<std::string>& etag);

// Removes every entry whose path equals `path` case-insensitively or lies below it (exact
// letter case below).
void file_index_remove_under(const std::filesystem::path& path);

// The distinct domains of the index, sorted by their UTF-8 bytes.
std::vector<std::string> indexed_domains();

}  // namespace vt::sync
