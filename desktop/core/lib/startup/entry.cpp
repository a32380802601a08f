#include "desktop/core/lib/startup/entry.h"

#include <iostream>

#include "desktop/config/shell_config.h"
#include "desktop/core/i18n/i18n.h"
#include "desktop/core/keystore/keystore.h"
#include "desktop/core/lib/launch/entry_switches.h"
#include "desktop/core/lib/launch/launch_state.h"
#include "desktop/core/lib/launch/start_failure.h"
#include "desktop/core/lib/startup/startup.h"
#include "desktop/core/lib/startup/sync_roots.h"
#include "desktop/core/settings/settings.h"
#include "desktop/shell/uninstall/uninstall_cleanup.h"
#include "desktop/shell/uninstall/uninstall_launcher.h"
#include "desktop/shell/uninstall/uninstall_window.h"
#include "desktop/shell/verbs/system_verbs.h"
#include "pages/ui_pages.h"
#include "platform/known_folders.h"
#include "platform/shell_exec.h"

namespace vt::core {
namespace {

int silent_uninstall(bool forget_keys) {
  shell::CleanupServices services;
  services.remove_shell_verbs = shell::remove_system_shell_verbs;
  services.unregister_sync_root = sync_root_unregisterer();
  services.forget_api_key = [](const std::string& id) { (void)key_store().forget_api_key(id); };
  shell::silent_uninstall(services, shell::read_uninstall_settings(platform::appdata_from_environment()), forget_keys);
  return 0;
}

int launch_uninstaller() {
  shell::LauncherServices services;
  services.install_dir = shell::running_program_folder();
  services.start = [](const std::vector<std::string>& argv, const std::string& folder) {
    return platform::start_detached(argv, {folder});
  };
  (void)shell::launch_uninstaller(services);
  return 0;
}

int uninstaller_failed(const Failure& failure) { return uninstaller_failed_to_start(std::cerr, failure); }

// Reachable for the whole life of the process, like the normal client's state.
webshell::Shell* UNINSTALL_SHELL = nullptr;

int uninstall_window(const std::string& install_folder) {
  set_install_dir(install_folder);
  set_current_language(resolve_language(shell::read_uninstall_language(platform::appdata_from_environment())));
  auto own_folder = shell::uninstall_temp_dir();
  if (auto made = shell::make_private_folder(own_folder); !made) return uninstaller_failed(made.error());
  auto data_dir = own_folder / "webview";

  auto config = config::create_context_on_big_stack(webshell::pages::ui_pages());
  if (!config) return uninstaller_failed(config.error());
  webshell::ShellHooks hooks;
  hooks.commands = shell::uninstall_ipc(UNINSTALL_SHELL);
  hooks.setup = [data_dir] { return shell::open_uninstall_window(*UNINSTALL_SHELL, data_dir); };
  auto started = webshell::Shell::create(config->shell, std::move(hooks));
  if (!started) return uninstaller_failed(started.error());  // no single instance: always a shell
  UNINSTALL_SHELL = started->shell.release();
  auto ran = UNINSTALL_SHELL->run();
  if (!ran) return uninstaller_failed(ran.error());
  return 0;
}

}  // namespace

int entry_main(const Arguments& args) {
  EntryMode mode = entry_mode(args);
  if (auto* silent = std::get_if<SilentUninstall>(&mode)) return silent_uninstall(silent->forget_keys);
  if (std::holds_alternative<UninstallLauncher>(mode)) return launch_uninstaller();
  if (auto* window = std::get_if<UninstallWindow>(&mode)) return uninstall_window(window->install_dir);
  return run(args);
}

}  // namespace vt::core
