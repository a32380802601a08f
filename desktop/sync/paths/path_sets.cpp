/*
 * Remembers paths in two forms: keyed sets without a time (OWN_CHANGES, DELETING) and lists of
 * path and steady time whose entries expire (SELF_CHANGES, QUEUED_DELETES). Callers mark a path
 * around their own operation, and the code that sees the resulting report asks here whether to
 * ignore it. Expired entries are dropped when a list is next used, with no timer behind it.
 */
#include "desktop/sync/paths/path_sets.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/sync/paths/paths.h"

namespace vt::sync {
namespace {

// Sets of paths with a component-wise equality, keyed so that a bulk deletion of thousands of
// files does not compare every path with every other.
class PathSet {
 public:
  void add(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // A path already present under another spelling keeps its first text, which is the one
    // covers() compares with.
    entries_.try_emplace(path_equality_key(path), path);
  }
  bool take(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // Looking up and removing happen under one lock, so of two threads taking the same entry only
    // one gets true.
    return entries_.erase(path_equality_key(path)) > 0;
  }
  bool covers(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    // The key serves exact matches only; letter case and parent folders need this walk over the
    // entries.
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) {
      return paths_equal_ci(entry.second, path) || path_is_under(path, entry.second);
    });
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::filesystem::path> entries_;  // path_equality_key -> the path as added
};

PathSet OWN_CHANGES;
PathSet DELETING;

std::mutex SELF_CHANGES_LOCK;
std::vector<std::pair<std::filesystem::path, SteadyTime>> SELF_CHANGES;

std::mutex QUEUED_DELETES_LOCK;
std::vector<std::pair<std::filesystem::path, SteadyTime>> QUEUED_DELETES;

}  // namespace

void note_own_server_change(const std::filesystem::path& path) { OWN_CHANGES.add(path); }
bool take_own_server_change(const std::filesystem::path& path) { return OWN_CHANGES.take(path); }

void mark_self_change(const std::filesystem::path& path) { mark_self_change_at(path, system_clock().steady_now()); }
bool is_self_change(const std::filesystem::path& path) { return is_self_change_at(path, system_clock().steady_now()); }

void mark_self_change_at(const std::filesystem::path& path, SteadyTime now) {
  std::lock_guard lock(SELF_CHANGES_LOCK);
  // The limit itself counts as expired: with 60 seconds, a mark made at 0 still holds at 59 and is
  // gone at 60.
  std::erase_if(SELF_CHANGES, [&](const auto& entry) { return now - entry.second >= kSelfChangeLifetime; });
  for (auto& [entry, marked] : SELF_CHANGES) {
    if (paths_equal(entry, path)) {
      // Renewing in place keeps one entry per path, so a single test consumes the mark.
      marked = now;
      return;
    }
  }
  SELF_CHANGES.emplace_back(path, now);
}

bool is_self_change_at(const std::filesystem::path& path, SteadyTime now) {
  std::lock_guard lock(SELF_CHANGES_LOCK);
  std::erase_if(SELF_CHANGES, [&](const auto& entry) { return now - entry.second >= kSelfChangeLifetime; });
  auto found = std::find_if(SELF_CHANGES.begin(), SELF_CHANGES.end(),
                            [&](const auto& entry) { return paths_equal(entry.first, path); });
  if (found == SELF_CHANGES.end()) return false;
  SELF_CHANGES.erase(found);
  return true;
}

void mark_delete_queued(const std::filesystem::path& path, const Clock& clock) {
  const SteadyTime now = clock.steady_now();
  std::lock_guard lock(QUEUED_DELETES_LOCK);
  // Old entries are not dropped here; one past its lifetime but still stored is simply renewed.
  for (auto& [entry, marked] : QUEUED_DELETES) {
    if (paths_equal(entry, path)) {
      marked = now;
      return;
    }
  }
  QUEUED_DELETES.emplace_back(path, now);
}

bool is_delete_queued(const std::filesystem::path& path, const Clock& clock) {
  const SteadyTime now = clock.steady_now();
  std::lock_guard lock(QUEUED_DELETES_LOCK);
  std::erase_if(QUEUED_DELETES, [&](const auto& entry) { return now - entry.second >= kQueuedDeleteLifetime; });
  return std::any_of(QUEUED_DELETES.begin(), QUEUED_DELETES.end(), [&](const auto& entry) {
    return paths_equal_ci(entry.first, path) || path_is_under(path, entry.first);
  });
}

void unmark_delete_queued(const std::filesystem::path& path) {
  std::lock_guard lock(QUEUED_DELETES_LOCK);
  // A mark on a folder above stays: after unmarking Docs/a.txt, a mark on Docs still covers it.
  std::erase_if(QUEUED_DELETES, [&](const auto& entry) { return paths_equal(entry.first, path); });
}

void mark_deleting(const std::filesystem::path& path, bool deleting) {
  if (deleting) {
    DELETING.add(path);
  } else {
    (void)DELETING.take(path);
  }
}

bool is_deleting(const std::filesystem::path& path) { return DELETING.covers(path); }

}  // namespace vt::sync
