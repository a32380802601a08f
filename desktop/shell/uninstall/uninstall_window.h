// The uninstaller mode's window and its page commands: the window "uninstall" over the
// uninstaller page, and `un_info`, `un_lang`, `un_run` and `un_close`.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "desktop/core/settings/settings_record.h"
#include "desktop/shell/uninstall/uninstall_info.h"
#include "desktop/shell/uninstall/uninstall_task.h"
#include "webshell/commands.h"
#include "webshell/shell.h"

namespace vt::shell {

// The record of the window "uninstall", keeping its web data in `data_dir`.
webshell::WindowRecord uninstall_window_record(const std::filesystem::path& data_dir);

// Creates the window; its failure makes the start fail.
Status open_uninstall_window(webshell::Shell& shell, const std::filesystem::path& data_dir);

// What the uninstaller's commands act through; the program fills it from the system, tests
// with fakes.
struct UninstallerServices {
  std::function<std::optional<std::string>()> install_dir;  // the installation to remove
  std::function<std::vector<core::Account>()> accounts;     // read afresh at every call
  std::function<std::string()> language;                    // the interface language's code
  std::function<bool(const std::filesystem::path&)> machine;  // a per-machine installation
  RecordsOf records;                                        // the cloud-files layer's records
  // Signs the accounts holding an app token out of the service; every outcome is ignored.
  std::function<void(const std::vector<core::Account>&)> sign_out;
  UninstallServices task;  // its `progress` is set by the commands to the event "un-progress"
  // Sends an event to the page (any thread).
  std::function<void(const std::string& event, nlohmann::json payload)> emit;
  // Starts the removal of the uninstaller's own temporary folder and ends the process.
  std::function<void()> close;
};

// Owns the runs of `un_run` and the counts of `un_info`, each on a thread of its own, all
// joined at the end; the window's thread never waits for them.
class UninstallCommands {
 public:
  explicit UninstallCommands(UninstallerServices services);
  ~UninstallCommands();
  UninstallCommands(const UninstallCommands&) = delete;
  UninstallCommands& operator=(const UninstallCommands&) = delete;

  webshell::CommandRouter router();
  // Waits for every run and count started so far.
  void join();

 private:
  void start_run(bool delete_folders, bool delete_data, webshell::Responder responder);

  UninstallerServices services_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// `sh -c 'sleep 3; exec rm -rf -- "$1"' sh <folder>`: the folder goes once this process, which
// runs from it, has ended.
std::vector<std::string> cleanup_command(const std::filesystem::path& folder);

}  // namespace vt::shell
