// What the page commands act through beyond the application handle: the shell's desktop
// services, the monitor's re-check, and the few points of the sync engine and of the quick
// uploads that those subsystems connect. Start-up fills it once the shell runs; it outlives
// every command. A member left empty makes the commands that need it fail with a message that
// says so (or, where nobody waits for an answer, log one), never succeed quietly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/sync/bandwidth_schedule/bandwidth_schedule.h"
#include "desktop/sync/tables/engine_handle.h"

namespace vt::platform {
class CloudFiles;
class FileActions;
}  // namespace vt::platform

namespace vt::shell {
struct TrayPopup;
}  // namespace vt::shell

namespace vt::webshell {
class Autostart;
class Dialogs;
class GlobalShortcuts;
class Opener;
}  // namespace vt::webshell

namespace vt::commands {

// Texts of the commands are translated into the interface language in force.
using core::tr;

// The sync engine's own state that some commands read or change. Each member is connected by
// start-up once the engine offers it.
struct EngineSeams {
  // The running engine's status record, members in the order the overview page reads them
  // (state, files, folder, error, last_sync, ... quota). Called under AppState's engine lock.
  std::function<nlohmann::ordered_json(const sync::SyncEngineHandle& engine)> snapshot;
  // The folder the running engine serves (SYNC_ROOT); none before the engine has started.
  std::function<std::optional<std::filesystem::path>()> sync_root;
  // The distinct domains of the file index in byte order.
  std::function<std::vector<std::string>()> indexed_domains;
  // Drops from the file index every file whose domain, fully lower-cased, is `domain_lower`.
  std::function<void(const std::string& domain_lower)> forget_domain;
  // Replaces the hidden domains the engine leaves out of the folder.
  std::function<void(const std::vector<std::string>& domains)> apply_hidden_domains;
  // Compiles the exclusion patterns the local pass obeys.
  std::function<void(const std::vector<std::string>& patterns)> apply_exclude_patterns;
  // DELETE_GUARD_LIMIT.
  std::function<void(std::uint32_t limit)> set_delete_guard_limit;
  // Swaps FREE_AFTER_DAYS and gives the value it held; and raises FREE_SPACE_RUN_NOW.
  std::function<std::uint32_t(std::uint32_t days)> exchange_free_after_days;
  std::function<void()> request_free_space_pass;
  // Marks a removal of the program's own, so the engine's delete handling leaves it alone;
  // the second takes a mark back when the removal failed.
  std::function<void(const std::filesystem::path& path)> mark_self_change;
  std::function<bool(const std::filesystem::path& path)> is_self_change;
};

// What the hotkeys start; the quick uploads connect them.
struct QuickUploadSeams {
  std::function<void()> take_screenshot;
  std::function<void()> upload_clipboard;
};

struct PageServices {
  webshell::Autostart* autostart = nullptr;
  webshell::GlobalShortcuts* shortcuts = nullptr;
  webshell::Opener* opener = nullptr;
  webshell::Dialogs* dialogs = nullptr;
  // The cloud-files layer of the sync folder: its listing tells a placeholder whose data is not
  // on the disk from a file of the user's, also after the folder was unregistered.
  platform::CloudFiles* cloud_files = nullptr;
  platform::FileActions* file_actions = nullptr;
  // The monitor's re-check of the automatic pause, on a thread of its own.
  std::function<void()> auto_pause_recheck;
  // Brings the tray icon, its tooltip and an open tray window up to date. Optional: without a
  // tray nothing shows the change until the tray's own refresh.
  std::function<void()> tray_refresh;
  // The tray popup's window and actions; its commands refuse while it is unset.
  shell::TrayPopup* tray_popup = nullptr;
  // The local time zone of the speed schedule; the system's when unset.
  const sync::TimeZone* time_zone = nullptr;
  EngineSeams engine;
  QuickUploadSeams quick;

  const sync::TimeZone& zone() const { return time_zone ? *time_zone : sync::system_time_zone(); }
};

// The failure of a command whose service or seam is not connected yet.
Failure not_connected(const std::string& what);

}  // namespace vt::commands
