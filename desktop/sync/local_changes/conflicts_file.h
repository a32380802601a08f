// The conflicts file of the active account: one record per file that changed both here and on
// the service, kept until the user resolves it on the conflicts page or deletes the copy. The
// file is the only memory of open conflicts, so it must survive restarts and crashes: it is
// replaced atomically, and content that does not read is kept aside rather than overwritten.
//
// Every reader and writer goes through with_conflicts, which holds CONFLICTS_LOCK across the
// load, the change and the write. Under it only the read locks of the active account and of the
// data folder (and the cloud-files layer, for the attribute queries of the pruning) are taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vt::platform {
class CloudFiles;
}

namespace vt::sync {

struct ConflictRec {
  std::uint64_t id = 0;
  std::filesystem::path path;  // the file; holds the service's version (or is gone)
  std::filesystem::path copy;  // the user's version, beside it
  std::string time;            // local "%Y-%m-%d %H:%M"
  bool gone = false;           // the service no longer had the file
  bool operator==(const ConflictRec&) const = default;
};
using ConflictList = std::vector<ConflictRec>;

// Anything larger is not a list this program wrote; it is kept aside as damaged.
inline constexpr std::uintmax_t kMaxConflictsFileBytes = 8u << 20;

// The account's file in the data folder: "conflicts.json" for the account "default",
// "conflicts-<id>.json" for any other; none while the data folder is not known.
std::optional<std::filesystem::path> conflicts_path();

// The file's JSON array, oldest first; keys in any order, unknown keys skipped, a missing,
// repeated or mistyped key or anything after the array refuses the whole content.
Result<ConflictList> read_conflicts(std::string_view content);
// Compact JSON, keys in the order id, path, copy, time, gone; refuses a path that is not UTF-8.
Result<std::string> write_conflicts(const ConflictList& list);

// Runs `use` on the loaded list (loading it first when needed) under CONFLICTS_LOCK and writes
// the file when the list's text changed. Never fails: file problems leave the list in memory.
void with_conflicts(const std::function<void(ConflictList& list)>& use);

// The id for a new record of `list`: one above the largest in the list, and never one this
// process has handed out or loaded before, so that a page still showing a resolved record
// can never resolve a newer one by its id.
std::uint64_t next_conflict_id(const ConflictList& list);

// Back to "not loaded": the next use reads the file of the account active then.
void forget_conflicts();

// Tests: runs when half the bytes of a write of the file are written, where a test stops the
// process to show that no kill leaves a torn file. None by default.
void set_conflicts_write_midpoint(std::function<void()> hook);

// Drops the records whose copy is gone (its attributes cannot be read) and gives the count left.
std::uint64_t prune_and_count_conflicts(platform::CloudFiles& cloud_files);
// The same pruning, then the records newest first.
ConflictList prune_and_list_conflicts(platform::CloudFiles& cloud_files);

}  // namespace vt::sync
