// The sync-root registrations of this user: one record per id (folder, display name, icon,
// version, policies), kept in one small file written atomically so that a registration outlives
// the process, as it does where the engine came from.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "base/result.h"
#include "platform/cloud_files/cf_types.h"

namespace vt::platform {

class SyncRootRegistry {
 public:
  explicit SyncRootRegistry(std::filesystem::path state_dir);

  // Registers `info` under its id, replacing an earlier record of the same id. The folder must
  // exist; it is stored in canonical form. A folder that lies inside, or holds, the folder of
  // another id is refused: one item can only belong to one provider.
  Result<SyncRootInfo> register_root(const SyncRootInfo& info);
  Status unregister_root(const std::string& id);
  std::optional<SyncRootInfo> find_by_id(const std::string& id) const;
  // The registration whose folder is `path` or holds it.
  std::optional<SyncRootInfo> find_for_path(const std::filesystem::path& path) const;
  std::vector<SyncRootInfo> all() const;

 private:
  Result<std::vector<SyncRootInfo>> load_locked() const;
  Status save_locked(const std::vector<SyncRootInfo>& roots) const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  // The file's content as last read or written; this process is its only writer.
  mutable std::optional<std::vector<SyncRootInfo>> cache_;
};

// Whether `path` is `root` or lies below it, component by component (both lexically normal).
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace vt::platform
