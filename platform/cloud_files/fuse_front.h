// The sync folder for every program: a FUSE 3 file system mounted on the registered sync folder
// over a backing folder in the user's state folder, so that any program's read of a cloud-only
// file fetches its data, any program's delete or rename waits for the provider, a write counts
// as a change and an open file holds off dehydration, through the same layer the engine uses.
//
// The engine's start: connect the root, then mount_sync_folder; when FUSE is not usable (see
// fuse_support) or the mount fails, log why once and run in place: the files stay in the folder
// and cloud-only ones keep no permissions, so no program reads zeros. The engine's stop:
// unmount (which also moves the tree back into the folder), then disconnect. A process that
// ended without unmounting leaves a stale mount; restore_sync_folder at the next start (the
// mount does it itself) clears it and moves the tree back.
//
// The engine keeps the folder's own paths in its tables; its own reads, hashes and copies go
// to the layer's storage_path, never through the mount, so it never waits on itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

struct FuseSupport {
  bool usable = false;
  std::string why_not;  // for the log: what is missing (the device, the permission, the helper)
};

// Whether this process can mount a FUSE file system here.
FuseSupport fuse_support();

// Where the real files of a mounted sync folder live: in the layer's state folder, one folder
// per sync folder. It must be on the sync folder's file system (the tree moves by one rename).
std::filesystem::path backing_folder_for(const std::filesystem::path& state_dir, const std::filesystem::path& sync_root);

class SyncFolderMount {
 public:
  // Unmounts when still mounted.
  virtual ~SyncFolderMount() = default;
  // Unmounts (lazily when programs still use the folder; their connection is cut after a few
  // seconds) and moves the tree back into the folder, where the in-place mode finds it. Never
  // waits without bound.
  virtual Status unmount() = 0;
};

// Mounts `sync_root` (registered with `layer`) over its backing folder. The layer's lock is
// never held by the caller.
Result<std::unique_ptr<SyncFolderMount>> mount_sync_folder(LocalCloudFiles& layer, const std::filesystem::path& sync_root);

// Clears what a mount left behind in an earlier process: a stale mount on the folder is
// unmounted and a backing tree is moved back into the folder.
Status restore_sync_folder(const std::filesystem::path& sync_root, const std::filesystem::path& backing);

}  // namespace vt::platform
