// The sync folder for every program: while an engine runs, its connected folder is mounted
// over the layer (see platform/cloud_files/fuse_front.h), so that any program's read of a
// cloud-only file fetches it, any program's delete or rename waits for the service, and a
// write counts as a change. Without the mount (FUSE missing here, a refused mount, or parts
// without a mounter) the folder stays in place: the client's own calls still go through the
// layer, and cloud-only files keep no permissions, so no program reads zeros from them.
#pragma once

#include <filesystem>
#include <memory>

#include "base/clock.h"
#include "desktop/sync/engine_parts/engine_parts.h"
#include "desktop/sync/tables/status_records.h"

namespace vt::platform {
class LocalCloudFiles;
}

namespace vt::sync {

// Before the folder is prepared: a mount an earlier process left on it (one that no longer
// answers) is taken down and its files put back. What cannot be cleared is logged; preparing
// the folder then reports what is still wrong with it.
void clear_left_mount(const EngineParts& parts, const std::filesystem::path& sync_folder, const Clock& clock);

// The mount of one engine run: made once the folder is connected, taken down when the run
// ends, before the folder is disconnected. A mount that fails is logged and written into the
// engine's status, and the run goes on with the folder in place.
class MountedFolder {
 public:
  MountedFolder(const EngineParts& parts, const std::filesystem::path& folder, EngineStatus& status,
                const Clock& clock);
  ~MountedFolder();
  MountedFolder(const MountedFolder&) = delete;
  MountedFolder& operator=(const MountedFolder&) = delete;

 private:
  std::filesystem::path folder_;
  const Clock& clock_;
  std::unique_ptr<platform::SyncFolderMount> mount_;
};

// The client's default: the parts' mounter is the FUSE front over `layer`.
void fill_mount_parts(EngineParts& parts, std::shared_ptr<platform::LocalCloudFiles> layer);

}  // namespace vt::sync
