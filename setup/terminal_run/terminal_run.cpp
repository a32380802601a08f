/*
 * Takes the scope from the existing installation, unpacks that scope's package, starts it and
 * waits until it ends, then passes its exit code on. Once the package is written, each way out
 * removes the work folder first. Failures of the setup's own steps share one helper, which prints
 * a line and gives the fixed failure code.
 */
#include "setup/terminal_run/terminal_run.h"

#include "base/translate.h"
#include "setup/commands/setup_commands.h"
#include "setup/existing_install/existing_install.h"

namespace vt::setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int failed(const TerminalRunServices& services, const std::string& what, const Failure& failure) {
  if (services.errors) {
    *services.errors << "vtcdn-setup: " << tr(what, {{"error", failure.message}}) << "\n";
  }
  return kTerminalRunFailed;
}

// Removes the whole parent folder, so the path must be one that unpack_installer() gave. An error
// here is dropped and leaves the exit code as it was.
void remove_work_folder(const fs::path& package) {
  std::error_code ignored;
  fs::remove_all(package.parent_path(), ignored);
}

}  // namespace

int run_package_on_terminal(const TerminalRunServices& services) {
  const auto existing = read_existing_install(*services.registry);
  const bool machine = existing && existing->machine;
  auto package = unpack_installer(services.packages, machine, services.temp, services.pid);
  if (!package) return failed(services, "Не удалось записать пакет установки: {error}", package.error());

  std::vector<std::string> argv{package->string()};
  if (is_update_mode(services.command_line)) {
    argv.push_back("/P");
    argv.push_back("/UPDATE");
  }
  // Not elevated here: the machine's package says on the terminal that it needs root.
  auto child = services.starter->start(argv, platform::Verb::Open);
  if (!child) {
    remove_work_folder(*package);
    return failed(services, "Не удалось запустить пакет установки: {error}", child.error());
  }
  for (;;) {
    auto ended = (*child)->wait_for(60s);
    if (!ended) {
      remove_work_folder(*package);
      return failed(services, "Не удалось дождаться пакета установки: {error}", ended.error());
    }
    // An empty value means that the 60 s ran out, and the loop waits again. An exit code of 0 is
    // still a value, so it ends the loop.
    if (*ended) {
      remove_work_folder(*package);
      return **ended;
    }
  }
}

}  // namespace vt::setup
