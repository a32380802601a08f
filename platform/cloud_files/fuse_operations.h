// The FUSE operations of the sync folder's front, for its mount (fuse_front.cpp): the file
// operations (fuse_operations.cpp) and the extended attributes that show a placeholder's state
// and take its pin (fuse_attributes.cpp). Only these files include the FUSE headers.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>

#include "base/failure.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/fuse_kept_pages.h"
#include "platform/cloud_files/fuse_mount_ahead.h"

namespace vt::platform::fuse_front {

// What every operation needs: the layer, the folder as the user sees it and its backing folder.
struct Front {
  LocalCloudFiles* layer = nullptr;
  std::filesystem::path root;
  std::filesystem::path backing;
  // The files programs hold open. A connection that is cut never sends their releases, so
  // whatever is left when the loop has ended is released by release_all_handles.
  std::mutex handles_mutex;
  std::set<std::uint64_t> handles;
  KeptPages kept_pages;
  MountAhead mount_ahead;  // started by the mount once it answers
};

// The largest read request the kernel sends: the mount's max_read, which init() must repeat.
constexpr unsigned kMaxReadBytes = 512 * 1024;

fuse_operations operations();
// Releases every file still held (their layer holds and backing descriptors). Only once no
// operation runs any more: after the loop has ended.
void release_all_handles(Front& front);

// Shared by the operations' files, valid inside an operation only.
Front& front();
// Whether the calling thread is one of the threads that serve `front`'s operations.
bool serves(const Front& front);
// A path of the mount ("/a/b") as the user sees it, and where it is in the backing folder.
std::filesystem::path shown(const char* path);
std::filesystem::path disk(const char* path);
// The errno a program sees for the layer's failure; `fallback` for what has no closer meaning.
int errno_of(const Failure& failure, int fallback);
void add_attribute_operations(fuse_operations& ops);

}  // namespace vt::platform::fuse_front
