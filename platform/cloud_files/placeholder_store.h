// The side store: what the layer knows about each placeholder of one sync root (identity, in-sync
// and pin state, whether its data is on the disk, its content version, the engine's base etag,
// and what the file looked like when the layer last looked), kept in a folder outside the sync
// folder so that nothing a program does inside the sync folder can corrupt it, and nothing of it
// shows there.
//
// Format: a snapshot file and a journal appended after it, both JSON lines, one line per change
// ("put", "erase", "move"); the snapshot is a header line and one "put" per record, replaced
// atomically by write, fsync, rename. One line per change keeps creating thousands of
// placeholders linear instead of rewriting the whole index each time; a folder rename is one
// "move" line, so a crash can never leave half a folder moved. On open the journal is replayed
// (a torn last line from a crash is dropped) and folded into a fresh snapshot; snapshots of the
// older single-object form still open.
//
// Lines are appended without waiting for the disk, and an append is whole or absent: a write
// that fails part-way is cut back off the journal, so the lines after it never follow a torn
// one. flush() makes everything appended so far durable and may run on any thread, outside the
// caller's locks, so that one disk sync covers many changes. A change that must be on the disk
// before the caller acts on the file (freeing a file's data) flushes first; the layer survives
// losing the last unsynced lines otherwise.
//
// In memory the records are kept per folder, each packed into a few dozen bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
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
  // The file as the layer last saw it (logical size, times, inode, allocated blocks); any
  // difference means a program changed it. An inode of 0 means the layer has not seen the file
  // yet (its record was written before the file).
  std::int64_t base_size = 0;
  std::int64_t base_mtime_ns = 0;
  std::int64_t base_ctime_ns = 0;
  std::uint64_t base_inode = 0;
  std::int64_t base_blocks = 0;
  // A digest of the content, kept only while the file's times are too recent to tell a
  // same-size rewrite within the file system's time granularity apart.
  std::string racy_digest;
  // The permission bits the file shows; a cloud-only file in the folder itself is kept at 0000.
  std::uint32_t mode = 0644;
  // Grows by one with every write, truncate or replacement of the content.
  std::uint64_t content_version = 1;
  // Kept for the engine: the service version the local content was last in sync with, and
  // whether the service holds a cleaned copy that differs from the local bytes.
  std::string base_etag;
  bool service_copy_differs = false;
  // When a program last opened or read the file, or had its data brought: the file system's
  // access time is not kept on "noatime" mounts, and bringing the data keeps the old times.
  // Moved at most once an hour per file, so reads do not each cost a journal line.
  FILETIME_COUNT last_used = 0;

  bool operator==(const PlaceholderRecord&) const = default;
};

class PlaceholderStore {
 public:
  // Opens (or starts) the store kept as `<base>.json` and `<base>.journal`.
  static Result<std::unique_ptr<PlaceholderStore>> open(const std::filesystem::path& base);
  // Reads the store as it is on the disk and writes nothing, not even the folded snapshot, so
  // that another process may look while the owner runs; every change it is asked for fails.
  static Result<std::unique_ptr<PlaceholderStore>> open_read_only(const std::filesystem::path& base);
  ~PlaceholderStore();

  // Keys are paths relative to the sync root, "/"-separated, never empty.
  std::optional<PlaceholderRecord> find(std::string_view key) const;
  bool contains(std::string_view key) const;
  Status put(const std::string& key, const PlaceholderRecord& record);
  // Several records in one append: when it fails, none of them is stored.
  Status put_all(std::span<const std::pair<std::string, PlaceholderRecord>> records);
  // Removes `key` and every key below it.
  Status erase_tree(const std::string& key);
  // Moves `from` and every key below it to the same place below `to`.
  Status move_tree(const std::string& from, const std::string& to);
  // `key` itself (when present) and every key below it, in key order.
  std::vector<std::string> keys_in_tree(const std::string& key) const;
  std::size_t size() const { return count_; }

  // Makes every change appended so far durable. Safe to call without the caller's lock, from
  // any thread, while other threads append; concurrent calls share one disk sync.
  Status flush();
  // Whether appended changes wait for flush().
  bool dirty() const;

  // A record as kept in memory: its numbers, and its name and texts in one block (the identity
  // after the prefix it shares with its folder's first identity, an etag of hexadecimal digits
  // as the bytes they spell), since a sync root may hold hundreds of thousands of records.
  class Packed {
   public:
    Packed(std::string_view name, const PlaceholderRecord& record, const std::string& reference);
    Packed(Packed&&) noexcept = default;
    Packed& operator=(Packed&&) noexcept = default;
    std::string_view name() const;
    PlaceholderRecord unpack(const std::string& reference) const;

   private:
    std::int64_t creation_time_ = 0, base_size_ = 0, base_mtime_ns_ = 0, base_ctime_ns_ = 0, base_blocks_ = 0;
    std::uint64_t base_inode_ = 0, content_version_ = 1;
    std::uint32_t attributes_ = 0;
    std::uint16_t mode_ = 0644;
    std::uint8_t flags_ = 0;
    std::uint8_t pin_state_ = 0;
    std::unique_ptr<char[]> texts_;  // name, identity, base etag, racy digest, last use
  };
  struct ByName {
    using is_transparent = void;
    bool operator()(const Packed& a, const Packed& b) const { return a.name() < b.name(); }
    bool operator()(const Packed& a, std::string_view b) const { return a.name() < b; }
    bool operator()(std::string_view a, const Packed& b) const { return a < b.name(); }
  };
  struct Folder {
    std::string reference;  // the first identity stored here; the later ones share its prefix
    std::set<Packed, ByName> records;
  };

 private:
  struct Journal;
  explicit PlaceholderStore(std::filesystem::path base);
  Status load(bool fold = true);
  Status replay(std::istream& in, bool strict);
  Status append(const std::string& lines, std::size_t count);
  Status compact();
  void fold_if_due();
  void set(std::string_view key, const PlaceholderRecord& record);
  void erase(std::string_view key);
  void erase_below(std::string_view key);
  void move(const std::string& from, const std::string& to);

  std::filesystem::path base_;
  // Folder key ("" for the root) -> its records.
  std::map<std::string, Folder, std::less<>> folders_;
  std::size_t count_ = 0;
  mutable std::mutex journal_mutex_;  // guards the pointer only; appends run under the caller's lock
  std::shared_ptr<Journal> journal_;
  std::size_t journal_lines_ = 0;
};

}  // namespace vt::platform
