#include "setup/program/setup_main.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "pages/ui_pages.h"
#include "platform/registry.h"
#include "platform/shell_exec.h"
#include "setup/commands/system_services.h"
#include "setup/config/setup_config.h"
#include "setup/folder_picker/folder_picker.h"
#include "setup/terminal_run/terminal_run.h"
#include "webshell/dialogs.h"
#include "webshell/shell.h"

namespace vt::setup {
namespace {

int run_without_display(const Packages& packages) {
  const auto starter = platform::make_child_starter();
  TerminalRunServices services;
  services.registry = &platform::system_registry();
  services.starter = starter.get();
  services.packages = packages;
  std::error_code error;
  services.temp = std::filesystem::temp_directory_path(error);
  if (error) services.temp = "/tmp";
  services.pid = ::getpid();
  services.command_line = process_command_line();
  services.errors = &std::cerr;
  return run_package_on_terminal(services);
}

int run_with_window(const Packages& packages) {
  auto context = setup_context_on_big_stack(webshell::pages::ui_pages());
  if (!context) {
    std::cerr << context.error().message << "\n";
    return kSetupStartFailed;
  }
  // A dialog still waiting for the user when the window closes keeps using it until the end.
  static webshell::Dialogs* const dialogs = webshell::make_gtk_dialogs().release();

  // Declared before the commands, so that a job still running when the loop ends is waited for
  // while the shell it reports to still exists.
  std::unique_ptr<webshell::Shell> shell;
  webshell::Shell* shell_seen = nullptr;
  SetupServices services = system_setup_services(shell_seen);
  services.job.packages = packages;
  services.pick_dir = make_pick_dir(*dialogs);
  SetupCommands commands(std::move(services));

  webshell::ShellHooks hooks;
  hooks.commands = commands.handler();
  hooks.window_events = [&shell_seen](const webshell::WindowEvent& event) {
    if (event.kind == webshell::WindowEventKind::Destroyed && event.label == kSetupWindow && shell_seen) {
      shell_seen->quit();
    }
    return webshell::WindowEventResult::Default;
  };
  auto started = webshell::Shell::create(std::move(context->shell), std::move(hooks));
  if (!started) {
    std::cerr << "Varnotek CDN Setup failed to start: " << started.error().message << "\n";
    return kSetupStartFailed;
  }
  shell = std::move(started->shell);
  shell_seen = shell.get();
  if (auto ran = shell->run(); !ran) {
    std::cerr << "Varnotek CDN Setup failed to start: " << ran.error().message << "\n";
    return kSetupStartFailed;
  }
  return 0;
}

}  // namespace

int setup_main(const Packages& packages) {
  // WebKitGTK is linked, not installed beside us: what the page needs is a display (X11 or
  // Wayland), asked once, before anything else.
  if (!gtk_init_check(nullptr, nullptr)) return run_without_display(packages);
  return run_with_window(packages);
}

}  // namespace vt::setup
