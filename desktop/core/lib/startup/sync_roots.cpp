/*
 * Makes callbacks that drop one account's sync root from the records kept on this machine, and
 * picks the folder of those records. The overload without arguments opens its own layer on that
 * folder and hands it to the shared-pointer one.
 */
#include "desktop/core/lib/startup/sync_roots.h"

#include <cstdlib>
#include <memory>

#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/sync_root_id.h"
#include "platform/known_folders.h"

namespace vt::core {

std::filesystem::path cloud_files_state_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* folder = std::getenv("VT_CLOUD_FILES_DIR"); folder && *folder) return folder;
  // Only an absolute path is taken, since a relative one would depend on the directory the process
  // was started in.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    return std::filesystem::path(state) / "varnotek-cloud-files";
  }
  auto home = platform::system_known_folders().profile();
  return home.value_or(std::filesystem::temp_directory_path()) / ".local" / "state" / "varnotek-cloud-files";
}

std::function<void(const std::string& account_id)> sync_root_unregisterer() {
  return sync_root_unregisterer(platform::make_local_cloud_files({cloud_files_state_dir()}));
}

std::function<void(const std::string& account_id)> sync_root_unregisterer(std::shared_ptr<platform::LocalCloudFiles> layer) {
  return [layer](const std::string& account_id) { platform::unregister_sync_root(*layer, account_id); };
}

std::function<void(const std::string& account_id)> sync_root_unregisterer(platform::CloudFiles& layer) {
  return [&layer](const std::string& account_id) { platform::unregister_sync_root(layer, account_id); };
}

}  // namespace vt::core
