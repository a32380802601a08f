#include "platform/cloud_files/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vt::platform::detail {
namespace {

// Everything that changes what a listing of the folder shows. Reads, opens and closes without a
// write are left out: a walk's own reads must not count as changes.
constexpr std::uint32_t kWatched = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// A folder that moved or went changes the folder below every path beneath it, which no watch
// of those folders sees: every stamp must change.
bool moves_folders(const struct inotify_event& event) {
  if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return true;
  return (event.mask & IN_ISDIR) && (event.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE));
}

std::string shown_folder_key(const std::filesystem::path& folder) {
  std::string key = folder.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::open() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<FolderWatch>(new FolderWatch(fd));
}

FolderWatch::~FolderWatch() { ::close(fd_); }

void FolderWatch::drain_locked() {
  alignas(struct inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < n;) {
      struct inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if (moves_folders(event)) ++epoch_;
      if (event.mask & IN_IGNORED) {
        watches_.erase(event.wd);
      } else if (auto watch = watches_.find(event.wd); watch != watches_.end()) {
        watch->second = ++serial_;
      }
    }
  }
}

std::optional<FolderStamp> FolderWatch::stamp(const std::filesystem::path& disk, const std::filesystem::path& shown) {
  std::lock_guard lock(mutex_);
  drain_locked();
  // Added again on every call: the path is looked up anew, so a stamp always belongs to the
  // folder that lies there now (an inode watched already gives back its watch).
  const int wd = ::inotify_add_watch(fd_, disk.c_str(), kWatched);
  if (wd < 0) return std::nullopt;
  auto [watch, added] = watches_.try_emplace(wd, 0);
  if (added) watch->second = ++serial_;
  std::uint64_t change = watch->second;
  if (auto record = records_.find(shown_folder_key(shown)); record != records_.end())
    change = std::max(change, record->second);
  return FolderStamp{epoch_, wd, change};
}

FolderStamp FolderWatch::tree_stamp() {
  std::lock_guard lock(mutex_);
  drain_locked();
  // Every change of a watched folder or of a record takes a new serial, and a folder watched
  // anew takes one too.
  return FolderStamp{epoch_, -1, serial_};
}

void FolderWatch::record_changed(const std::filesystem::path& shown) {
  std::lock_guard lock(mutex_);
  records_[shown_folder_key(shown.parent_path())] = ++serial_;
}

}  // namespace vt::platform::detail
