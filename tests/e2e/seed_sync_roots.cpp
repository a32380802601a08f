#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/sync_root_id.h"
#include "tests/e2e/seed.h"

namespace vt::e2e {

std::vector<std::string> register_sync_roots(const std::filesystem::path& state_dir,
                                             const std::filesystem::path& sync_folder,
                                             const std::vector<std::string>& accounts) {
  auto layer = platform::make_local_cloud_files({state_dir});
  std::vector<std::string> ids;
  for (const auto& account : accounts) {
    platform::SyncRootInfo info;
    info.id = platform::sync_root_id_for(*layer, account);
    info.path = (sync_folder / account).string();
    std::filesystem::create_directories(info.path);
    if (!layer->register_sync_root(info)) return {};
    ids.push_back(info.id);
  }
  return ids;
}

bool sync_root_registered(const std::filesystem::path& state_dir, const std::string& id) {
  return platform::make_local_cloud_files({state_dir})->find_sync_root(id).has_value();
}

}  // namespace vt::e2e
