/*
 * Keeps the last known size, modification time and change time of regular files by device and
 * inode, and answers whether a fresh stat still matches them.
 */
#include "platform/cloud_files/fuse_kept_pages.h"

namespace vt::platform::fuse_front {
namespace {

std::int64_t ns_of(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

bool KeptPages::still_valid(const struct stat& now) {
  if (!S_ISREG(now.st_mode)) return false;
  const Look look{now.st_size, ns_of(now.st_mtim), ns_of(now.st_ctim)};
  std::lock_guard lock(mutex_);
  const auto found = looks_.find(Key{now.st_dev, now.st_ino});
  return found != looks_.end() && found->second == look;
}

void KeptPages::remember(const struct stat& now) {
  // With a capacity of 0 the erase below would run on an empty map.
  if (!S_ISREG(now.st_mode) || capacity_ == 0) return;
  const Key key{now.st_dev, now.st_ino};
  const Look look{now.st_size, ns_of(now.st_mtim), ns_of(now.st_ctim)};
  std::lock_guard lock(mutex_);
  // A file already known is overwritten in place; for a new one the map's first entry goes,
  // whatever its age.
  if (looks_.size() >= capacity_ && !looks_.contains(key)) looks_.erase(looks_.begin());
  looks_[key] = look;
}

}  // namespace vt::platform::fuse_front
