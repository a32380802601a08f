// The FUSE front as the engine's mounter: kept apart from the engine so that only the client
// itself (and the tests that mount) link libfuse.
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "desktop/sync/folder_mount/folder_mount.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/fuse_front.h"

namespace vt::sync {
namespace {

// The folder as the layer registers it (canonical), found without asking the folder itself:
// a mount left behind by a dead process fails every question about it.
std::filesystem::path registered_form(const std::filesystem::path& sync_folder) {
  std::filesystem::path folder = sync_folder.lexically_normal();
  if (!folder.has_filename() && folder.has_parent_path()) folder = folder.parent_path();
  std::error_code error;
  const auto parent = std::filesystem::canonical(folder.parent_path(), error);
  return error ? folder : parent / folder.filename();
}

}  // namespace

void fill_mount_parts(EngineParts& parts, std::shared_ptr<platform::LocalCloudFiles> layer) {
  parts.mount_folder = [layer](const std::filesystem::path& folder)
      -> Result<std::unique_ptr<platform::SyncFolderMount>> {
    // What is missing for FUSE says more than the refused mount it would lead to.
    if (const auto support = platform::fuse_support(); !support.usable)
      return fail(support.why_not, FailureKind::Unavailable);
    return platform::mount_sync_folder(*layer, folder);
  };
  parts.clear_left_mount = [layer](const std::filesystem::path& sync_folder) -> Status {
    const auto folder = registered_form(sync_folder);
    return platform::restore_sync_folder(folder, platform::backing_folder_for(layer->state_dir(), folder));
  };
}

}  // namespace vt::sync
