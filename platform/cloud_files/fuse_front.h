// The sync folder for every program: a FUSE 3 file system mounted on the registered sync folder
// over a backing folder in the layer's state folder, so that any program's read of a cloud-only
// file fetches its data, any program's delete or rename waits for the provider, a write counts
// as a change and an open file holds off dehydration, through the same layer the engine uses.
//
// The engine's start, once the root is registered and connected:
//   auto mount = mount_sync_folder(layer, root);
//   if (!mount) log once why (fuse_support().why_not, or mount.error().message) and go on in
//   place: the files stay in the folder, cloud-only ones keep no permissions, so no program of
//   another user reads zeros.
// The engine's stop, before disconnect_sync_root: mount->unmount(), then drop the object.
// unmount() moves the tree back into the folder, where the in-place mode finds it (hydrated and
// plain files as they are, cloud-only files as the layer's in-place placeholders). A process
// that ended without unmounting leaves the work to the mount's watchdog process, and anything
// the watchdog could not do to the next mount_sync_folder (see restore_sync_folder).
//
// While mounted, the engine keeps the folder's own paths in its tables; its own reads, hashes,
// copies and walks go through the layer (storage_path, list_directory), never through the
// mount, so it never waits on itself. The layer must outlive every mount made over it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/cloud_files/cloud_files.h"

namespace vt::platform {

struct FuseSupport {
  bool usable = false;
  std::string why_not;  // for the log, translated: what is missing (the device, the permission, the helper)
};

// Whether this process can mount a FUSE file system here (a mount can still be refused, e.g.
// without the right to mount in a container; mount_sync_folder then fails).
FuseSupport fuse_support();

// Where the real files of a mounted sync folder live: in the layer's state folder, one folder
// per sync folder. It must be on the sync folder's file system (the tree moves by one rename).
std::filesystem::path backing_folder_for(const std::filesystem::path& state_dir, const std::filesystem::path& sync_root);

class SyncFolderMount {
 public:
  // Unmounts when still mounted.
  virtual ~SyncFolderMount() = default;
  // Unmounts: ends the session, unmounts lazily (programs still inside the folder keep it
  // until they leave), cuts the connection when they have not left after a few seconds, and
  // moves the tree back into the folder. Never waits without bound; a second call does nothing.
  virtual Status unmount() = 0;
  // False once unmounted, or when someone else unmounted the folder (the tree is then back in
  // the folder already and the layer works in place).
  virtual bool mounted() const = 0;
  // Whether the kernel reads ahead on the mount by more than its 128 KiB (only root may set
  // it); reads through a mount that does not are slower on a fast disk.
  virtual bool read_ahead_widened() const { return true; }
};

// Mounts `sync_root` (registered with `layer`) over its backing folder, after clearing what an
// earlier process left (restore_sync_folder). ERROR_CLOUD_FILE_NOT_SUPPORTED when FUSE cannot
// be used or the mount does not answer; the folder is then as it was. The caller never holds
// the layer's lock.
Result<std::unique_ptr<SyncFolderMount>> mount_sync_folder(LocalCloudFiles& layer, const std::filesystem::path& sync_root);

// Clears what a mount left behind in an earlier process: a stale mount on the folder is
// unmounted and a backing tree is moved back into the folder (ERROR_ALREADY_EXISTS when the
// folder holds files of its own meanwhile: both are left as they are).
Status restore_sync_folder(const std::filesystem::path& sync_root, const std::filesystem::path& backing);

}  // namespace vt::platform
