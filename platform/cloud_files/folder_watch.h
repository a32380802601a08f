// What changed in the folders of a sync root since a walk last listed them, told without
// looking at their items: an inotify watch per folder on the disk sees every create, write,
// attribute change, rename and delete of the folder's items, whichever program makes it and by
// whichever way (through the FUSE front, through a descriptor or a working directory opened in
// the folder before the mount, or in the folder itself while nothing is mounted), and the layer
// adds the changes it makes to its records. A watch follows its folder's inode, so it holds
// when the tree moves into the backing folder and back.
//
// Not seen: stores through a shared mapping that no write or close of a writable descriptor
// follows, and writes through a hard link that lies outside the folder. A walk that keeps a
// listing by its stamp must look again now and then (the local scan does every few minutes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/cloud_files/cloud_files.h"

namespace vt::platform::detail {

class FolderWatch {
 public:
  // None when the system gives no watch (no inotify, or this user's instances used up).
  static std::unique_ptr<FolderWatch> open();
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The stamp of the folder that lies at `disk` on the disk and at `shown` for the user; the
  // first call for a folder starts its watch. None when it cannot be watched (gone, not a
  // folder, or the user's watch limit reached).
  std::optional<FolderStamp> stamp(const std::filesystem::path& disk, const std::filesystem::path& shown);
  // A stamp that changes with every change any stamp of this watch would show.
  FolderStamp tree_stamp();
  // The layer changed the record of the item at `shown` (as the user sees it).
  void record_changed(const std::filesystem::path& shown);

 private:
  explicit FolderWatch(int fd) : fd_(fd) {}
  // Takes in every event the kernel queued so far.
  void drain_locked();

  const int fd_;
  std::mutex mutex_;
  std::uint64_t serial_ = 0;  // counts every change seen; a change's serial is never reused
  std::uint64_t epoch_ = 0;   // grows when a folder moved, went or events were lost: every stamp changes
  std::unordered_map<int, std::uint64_t> watches_;         // watch -> serial of its latest change
  std::unordered_map<std::string, std::uint64_t> records_;  // shown folder -> serial of its latest record change
};

}  // namespace vt::platform::detail
