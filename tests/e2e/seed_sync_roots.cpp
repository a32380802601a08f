/*
 * Registers sync roots and creates placeholders through a local cloud-files layer that each
 * function builds over the same state directory. Placeholders need a root above them, so seeding
 * registers one for the whole sync folder when its id is not found yet.
 */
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
    // One refusal gives an empty list, though roots registered before it stay; an empty account
    // list gives the same result.
    if (!layer->register_sync_root(info)) return {};
    ids.push_back(info.id);
  }
  return ids;
}

bool seed_placeholders(const std::filesystem::path& state_dir, const std::filesystem::path& sync_folder,
                       const std::string& domain, const std::string& folder, const std::vector<std::string>& names) {
  auto layer = platform::make_local_cloud_files({state_dir});
  // Later calls with this state directory find the root and skip registering it, so it keeps the
  // first call's path.
  if (!layer->find_sync_root("e2e-links")) {
    platform::SyncRootInfo info;
    info.id = "e2e-links";
    info.path = sync_folder.string();
    std::filesystem::create_directories(sync_folder);
    if (!layer->register_sync_root(info)) return false;
  }
  const auto dir = sync_folder / domain / folder;
  std::filesystem::create_directories(dir);
  // Counts on across calls in this process, so no two placeholders share a number. The first is
  // 1001: file a.txt in demo-site/docs gets {"d":"demo-site","f":"docs","s":"a.txt","i":1001}.
  static int id = 1000;
  for (const auto& name : names) {
    platform::PlaceholderCreateInfo entry;
    entry.relative_file_name = name;
    entry.fs_metadata.file_attributes = platform::FILE_ATTRIBUTE_NORMAL;
    // Plain names only: no character here needs escaping in the blob.
    entry.file_identity = R"({"d":")" + domain + R"(","f":")" + folder + R"(","s":")" + name + R"(","i":)" +
                          std::to_string(++id) + "}";
    entry.flags = platform::CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC;
    // Each call passes a single entry, so a refusal leaves the placeholders of earlier names in
    // place.
    if (!layer->create_placeholders(dir, {&entry, 1}, platform::CF_CREATE_FLAG_NONE)) return false;
  }
  return true;
}

bool sync_root_registered(const std::filesystem::path& state_dir, const std::string& id) {
  return platform::make_local_cloud_files({state_dir})->find_sync_root(id).has_value();
}

}  // namespace vt::e2e
