// The program's own sync-root registrations: where they are kept, and unregistering an
// account's root there. Kept apart from the headers of the other platform layers, whose error
// constants would clash with the cloud-files layer's in one translation unit.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace vt::platform {
class CloudFiles;
class LocalCloudFiles;
}  // namespace vt::platform

namespace vt::core {

// $VT_CLOUD_FILES_DIR, else $XDG_STATE_HOME/varnotek-cloud-files, else
// ~/.local/state/varnotek-cloud-files.
std::filesystem::path cloud_files_state_dir();

// Unregisters an account's sync root from the registrations in cloud_files_state_dir(); any
// failure is dropped. The function keeps the layer open for as long as it lives.
std::function<void(const std::string& account_id)> sync_root_unregisterer();
// The same through a layer the caller shares with the other users of the records.
std::function<void(const std::string& account_id)> sync_root_unregisterer(std::shared_ptr<platform::LocalCloudFiles> layer);
// The same through a layer the caller keeps; `layer` must outlive the function.
std::function<void(const std::string& account_id)> sync_root_unregisterer(platform::CloudFiles& layer);

}  // namespace vt::core
