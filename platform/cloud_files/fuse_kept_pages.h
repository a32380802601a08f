// Whether the kernel may keep a file's pages from one open through the mount to the next, so
// that a file read twice is read the second time without a trip through this process.
//
// Pages may be kept only while they still hold what the backing file holds. What passes through
// the mount the kernel sees already; what the layer changes behind it (a hydration, a server's
// new version, a freed file, a restored copy) shows in the backing file's look: its identity,
// size, modification time or change time. The change time moves with every write, cut, new
// time and rename, also when a change keeps size and modification time as they were, and no
// program can set it back. The look is taken when a program opens the file (pages not kept
// are dropped then and read again from the file as it is) and when it closes it, and compared
// at the next open. While a program holds the file open the layer seldom changes it (freeing
// it waits for every close); where it does, the mount's forgetter drops the pages it changed.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace vt::platform::fuse_front {

class KeptPages {
 public:
  // Files remembered at most: past it one is forgotten for each new one (a forgotten file's
  // pages are dropped at its next open, which costs one read and is always safe).
  explicit KeptPages(std::size_t capacity = 16384) : capacity_(capacity) {}

  // At an open of a file whose data is all on the disk, with the backing file's look now:
  // whether the kernel's pages from before still hold its content.
  bool still_valid(const struct stat& now);
  // At an open (after still_valid) and at a close: the kernel's pages of the file, if any, hold
  // what the backing file holds now.
  void remember(const struct stat& now);

 private:
  struct Look {
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const Look&) const = default;
  };
  struct Key {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const { return std::hash<ino_t>()(key.inode) ^ (key.device << 1); }
  };

  std::size_t capacity_;
  std::mutex mutex_;  // guards looks_
  std::unordered_map<Key, Look, KeyHash> looks_;
};

}  // namespace vt::platform::fuse_front
