// The side store: what the layer knows about each placeholder of one sync root (identity, in-sync
// and pin state, whether its data is on the disk, and the size, mtime and inode recorded when it
// was last marked in sync), kept in a folder outside the sync folder so that nothing a program
// does inside the sync folder can corrupt it, and nothing of it shows there.
//
// Format: a snapshot file (one JSON object keyed by the path relative to the sync root, replaced
// atomically by write, fsync, rename) and a journal of JSON lines appended after it, one line per
// change. One line per change keeps creating thousands of placeholders linear instead of
// rewriting the whole index each time; a folder rename is one "move" line, so a crash can never
// leave half a folder moved. On open the journal is replayed (a torn last line from a crash is
// dropped) and folded into a fresh snapshot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {

struct PlaceholderRecord {
  bool is_directory = false;
  std::string identity;
  bool in_sync = false;
  CF_PIN_STATE pin_state = CF_PIN_STATE_UNSPECIFIED;
  bool hydrated = false;
  std::uint32_t attributes = 0;  // HIDDEN, SYSTEM, READONLY, TEMPORARY given by the engine
  FILETIME_COUNT creation_time = 0;
  // The file as it was when last marked in sync; any difference means a program changed it.
  std::int64_t base_size = 0;
  std::int64_t base_mtime_ns = 0;
  std::uint64_t base_inode = 0;

  bool operator==(const PlaceholderRecord&) const = default;
};

class PlaceholderStore {
 public:
  // Opens (or starts) the store kept as `<base>.json` and `<base>.journal`.
  static Result<std::unique_ptr<PlaceholderStore>> open(const std::filesystem::path& base);
  ~PlaceholderStore();

  // Keys are paths relative to the sync root, "/"-separated, never empty.
  const PlaceholderRecord* find(const std::string& key) const;
  Status put(const std::string& key, const PlaceholderRecord& record);
  // Removes `key` and every key below it.
  Status erase_tree(const std::string& key);
  // Moves `from` and every key below it to the same place below `to`.
  Status move_tree(const std::string& from, const std::string& to);
  // `key` itself (when present) and every key below it, in key order.
  std::vector<std::string> keys_in_tree(const std::string& key) const;
  std::size_t size() const { return records_.size(); }

 private:
  explicit PlaceholderStore(std::filesystem::path base);
  Status load();
  Status append(const std::string& line);
  Status compact();

  std::filesystem::path base_;
  std::map<std::string, PlaceholderRecord> records_;
  int journal_fd_ = -1;
  std::size_t journal_lines_ = 0;
};

}  // namespace vt::platform
