// The setup hook of the normal client: runs once on the main thread when the shell's loop is
// ready and before any page exists. Creates the main window, sets the language, shows the
// window unless the launch is quiet, creates the tray icon, installs the notifier and the
// copier, records the running version (with a notice after an update), starts the engine and
// the background threads, registers the hotkeys and the file-manager verbs, and acts on the
// verbs of the launch.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "desktop/core/app/app.h"
#include "desktop/core/lib/launch/launch_verbs.h"
#include "desktop/core/lib/launch/verb_actions.h"

namespace vt::core {

struct SetupServices {
  std::function<Status()> create_main_window;  // from the configuration's record "main"
  std::function<std::optional<std::filesystem::path>()> app_data_dir;
  std::function<Status()> create_tray_icon;
  std::function<void()> sync_start;
  std::function<void()> start_update_worker;  // its own thread; not in a packaged build
  std::function<void()> start_tray_refresh;   // its own thread
  std::function<void()> start_monitor;        // its own thread
  std::function<Status(const std::string& shot, const std::string& clip)> register_hotkeys;
  std::function<void()> shell_menu_register;
  VerbActions verbs;
  std::string running_version;  // the configuration's version
  bool packaged = false;
};

Status setup_app(App& app, const LaunchVerbs& launch, const SetupServices& services);

// Shows, restores and focuses "main" (nothing when it does not exist). Main thread.
void show_main_window(App& app);

// show_main_window, then "show-qr" to "main" for the page to fetch the waiting QR request.
void emit_show_qr(App& app);

}  // namespace vt::core
