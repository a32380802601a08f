/*
 * Turns a folder path into a connected sync root in a fixed order: create the folder, resolve it,
 * publish the working path, register it, install the handlers, connect. Each step relies on the
 * one before, and the first failure sets the engine's status to "error" and returns nothing. What
 * earlier steps did is not undone: the folder stays in the status, and after a failed connection
 * the registration and its id remain. The helpers build the registration record, the shown name,
 * the icon text and the error text.
 */
#include "desktop/sync/engine/sync_root.h"

#include <system_error>

#include "base/build_settings.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/log/log.h"
#include "desktop/core/settings/utf8.h"
#include "desktop/sync/activities/activities.h"
#include "desktop/sync/engine/cloud_callbacks.h"
#include "desktop/sync/paths/paths.h"
#include "platform/cloud_files/cf_errors.h"
#include "platform/cloud_files/cloud_files.h"
#include "platform/cloud_files/sync_root_id.h"

namespace vt::sync {
namespace {

// Translates in steps: the errno value becomes a Win32 code, that becomes an HRESULT, and the
// HRESULT is looked up as text. File errors therefore read like those of the cloud layer.
std::string file_system_error_text(const std::error_code& error) {
  return platform::system_error_text(platform::hresult_from_win32(platform::win32_from_errno(error.value())));
}

// The folder as the rest of the engine knows it, without the long-path prefix a canonical
// path may carry on the system this was designed for.
std::string working_text(const std::filesystem::path& canonical) {
  std::string text = path_string(canonical);
  if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
  return text;
}

// Gathers the fixed policies in one place, so that only the id, the folder and the shown name
// differ between accounts.
platform::SyncRootInfo registration_record(const std::string& id, const std::string& folder,
                                           const std::string& display_name) {
  platform::SyncRootInfo info;
  info.id = id;
  info.path = folder;
  info.display_name_resource = display_name;
  info.icon_resource = program_icon_resource();
  info.hydration_policy = platform::StorageProviderHydrationPolicy::Full;
  info.hydration_policy_modifier = platform::StorageProviderHydrationPolicyModifier_AutoDehydrationAllowed;
  info.population_policy = platform::StorageProviderPopulationPolicy::AlwaysFull;
  // The two flags are combined into one value; the tests expect 0x11.
  info.in_sync_policy = platform::StorageProviderInSyncPolicy_FileCreationTime |
                        platform::StorageProviderInSyncPolicy_DirectoryCreationTime;
  info.hardlink_policy = platform::StorageProviderHardlinkPolicy::None;
  info.show_siblings_as_group = false;
  info.version = std::string(build::kVersion);
  info.protection_mode = platform::StorageProviderProtectionMode::Unknown;
  info.allow_pinning = true;
  return info;
}

}  // namespace

std::string sync_root_display_name(const std::string& account_id, const std::filesystem::path& working_folder) {
  const std::string product(build::kProductName);
  if (account_id == "default") return product;
  std::filesystem::path folder = working_folder;
  // A path ending in a separator has an empty last name, so "/home/u/Work/" steps up to
  // "/home/u/Work" and gives "Work". The root is its own parent and has no name, so it is left
  // alone and falls back to the product name below.
  if (!folder.has_filename() && folder.has_parent_path() && folder != folder.root_path()) folder = folder.parent_path();
  const std::string last = folder.has_filename() ? path_string(folder.filename()) : std::string();
  return last.empty() ? product : last;
}

std::string program_icon_resource() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // A link that cannot be read and a path that changes when passed through valid_utf8 are treated
  // alike, since neither can be put into the record as text.
  if (error || core::valid_utf8(program.native()) != program.native()) return ",0";
  return program.native() + ",0";
}

std::optional<ConnectedRoot> connect_account_sync_root(platform::CloudFiles& cloud_files,
                                                      const std::filesystem::path& sync_folder,
                                                      const std::string& account_id, EngineStatus& status,
                                                      SyncRootSlot& root_id, const Clock& clock) {
  // Shared by both folder steps. It names the folder as it was given, because no canonical form
  // exists yet, and it writes to the status without adding a log line.
  auto folder_failed = [&](const std::error_code& error) {
    set_engine_state(status, "error",
                     core::tr("Папка {folder}: {error}",
                              {{"folder", path_string(sync_folder)}, {"error", file_system_error_text(error)}}));
    return std::nullopt;
  };
  // The folder is prepared before it is a sync root, so this is the one place where the engine
  // touches it without the layer.
  std::error_code error;
  // A folder that already exists is no error, so later starts pass through here as well.
  std::filesystem::create_directories(sync_folder, error);
  if (error) return folder_failed(error);
  // canonical() needs an existing path, so it must come after the creation. It also resolves links
  // and drops a trailing separator.
  const auto canonical = std::filesystem::canonical(sync_folder, error);
  if (error) return folder_failed(error);

  const std::string working = working_text(canonical);
  // From here on the working path is in force for the process and in the status, even if
  // registration is then refused. The lock covers just the one assignment.
  set_sync_root(working);
  {
    std::lock_guard lock(status.mutex);
    status.record.folder = working;
  }

  const std::string id = platform::sync_root_id_for(cloud_files, account_id);
  const std::string display_name = sync_root_display_name(account_id, working);
  // Carries the error out of the block below, so that the "connect" activity has ended before the
  // failure is logged and shown.
  Status registered = ok();
  {
    ActivityScope connecting("connect", core::tr("Подключаю папку к Проводнику"), 0);
    auto done = cloud_files.register_sync_root(registration_record(id, working, display_name));
    if (!done) registered = done.error();
  }
  if (!registered) {
    std::string message =
        core::tr("Не удалось подключить папку к Проводнику: {error}", {{"error", registered.error().message}});
    core::log_line(core::LogLevel::Error, message, clock);
    set_engine_state(status, "error", std::move(message));
    return std::nullopt;
  }
  // Stored only after a successful registration, so the slot never names a root that was refused,
  // and before connecting, so a failed connection still leaves an id to unregister.
  root_id.set(id);

  (void)install_cloud_handlers(engine_cloud_handlers());
  // The handlers are installed before this call, because callbacks may arrive as soon as the
  // folder is connected. On a second start the installation reports false and the first handlers
  // stay, which is why its result is ignored.
  auto key = cloud_files.connect_sync_root(working, cloud_callback_table(cloud_files),
                                           platform::CF_CONNECT_FLAG_REQUIRE_FULL_FILE_PATH);
  if (!key) {
    set_engine_state(status, "error",
                     core::tr("Не удалось подключиться к папке: {error}", {{"error", key.error().message}}));
    return std::nullopt;
  }
  core::log_line(core::LogLevel::Info, core::tr("Папка подключена: {folder}", {{"folder", working}}), clock);
  return ConnectedRoot{working, *key};
}

}  // namespace vt::sync
