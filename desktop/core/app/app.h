// The application handle: the state every page command, callback and worker of the desktop
// client reaches, and the services they act through. run() makes exactly one; tests make
// their own with fakes behind the services.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/app/runtime.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/core/settings/settings_record.h"
#include "desktop/sync/tables/engine_handle.h"
#include "platform/known_folders.h"
#include "platform/notifications.h"

namespace vt::core {

// An update offered by the update endpoint.
struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;        // where the signed installer is downloaded
  std::string signature;  // its minisign signature file, in Base64
};

struct UpdateState {
  std::optional<UpdateInfo> available;
  bool installing = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::optional<std::string> checked;  // when the last check ran
  std::optional<std::string> error;    // the last update error
};

// Two members, each behind its own lock; no code holds both at once. A reader of the
// engine takes `sync_mutex` first and the engine's own locks inside it.
struct AppState {
  std::mutex sync_mutex;
  std::optional<sync::SyncEngineHandle> sync;  // the running engine; none before the first start

  std::mutex update_mutex;
  UpdateState update;
};

using EmitFunction =
    std::function<void(const std::string& window, const std::string& event, const nlohmann::json& payload)>;

struct App {
  App(const platform::KnownFolders& folders_, KeyStore& keys_) : folders(folders_), keys(keys_) {}

  AppState state;
  const platform::KnownFolders& folders;
  KeyStore& keys;

  // Removes an account's sync root from the system (blocking); set by start-up.
  std::function<void(const std::string& account_id)> unregister_sync_root;
  // Sends an event to one window of the shell; a failure to deliver is ignored.
  EmitFunction emit_to;

  // Opens an address or a path with the desktop's default handler; set by start-up.
  std::function<Status(const std::string& address)> shell_open;
  // Applies the per-account process-wide values of a freshly selected account (direct uploads,
  // metadata removal); set by start-up, called at start and on every account switch.
  std::function<void(const Settings& settings)> apply_account_settings;
  // Registers the file-manager verbs for the current account's sync folder; set by start-up.
  std::function<void()> shell_menu_register;

  // The program's orderly end (engine stopped, folder unmounted, exit code 0); set by start-up.
  std::function<void()> quit_program;

  // Start-up services (set by run(); tests set what they use). Each is skipped while unset.
  // Shows, restores and focuses the window "main".
  std::function<void()> show_main;
  // Queues work for the shell's main loop; from any thread.
  std::function<void(std::function<void()>)> run_on_main;
  // Replaces the clipboard's text; gives the clipboard's failure.
  std::function<Status(const std::string& text)> write_clipboard;
  // The session's notification service.
  platform::Notifications* notifications = nullptr;
  // Timed work (link batching, the update worker) waits on these.
  const Clock* clock = &system_clock();
  Sleeper* sleeper = &system_sleeper();

  void emit(const std::string& window, const std::string& event, const nlohmann::json& payload = nullptr) const {
    if (emit_to) emit_to(window, event, payload);
  }

  // Declared last so that its tasks, which reach the members above, end before those go.
  Runtime runtime;
};

}  // namespace vt::core
