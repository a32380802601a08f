/*
 * Shows the uninstaller page in a fixed-size window and answers the commands it sends. A command
 * enters through the router; the folder count and the removal each go to a thread kept in
 * `threads_`, which calls the services and answers through its responder. `mutex_` guards that
 * list alone. The threads capture `this`, so the object has to outlive them, and its destructor
 * waits for them. A service function called directly here may be empty: its step is then skipped
 * or a default stands in.
 */
#include "desktop/shell/uninstall/uninstall_window.h"

#include "base/build_settings.h"

namespace vt::shell {

webshell::WindowRecord uninstall_window_record(const std::filesystem::path& data_dir) {
  webshell::WindowRecord record;
  record.label = "uninstall";
  record.page = "setup/uninstall.html";
  record.title = std::string(build::kProductName);
  record.inner_size = {620, 460};
  record.decorations = false;  // the page draws its own title bar
  record.resizable = false;
  record.maximizable = false;
  record.data_dir = data_dir;
  return record;
}

Status open_uninstall_window(webshell::Shell& shell, const std::filesystem::path& data_dir) {
  auto window = shell.create_window(uninstall_window_record(data_dir));
  if (!window) return window.error();
  return ok();
}

UninstallCommands::UninstallCommands(UninstallerServices services) : services_(std::move(services)) {}

// Destroying a std::thread that is still joinable ends the process, so the list has to be emptied
// by joining first.
UninstallCommands::~UninstallCommands() { join(); }

// Takes the list out under the lock and joins outside it, so a command that adds a thread
// meanwhile need not wait for a long removal. A thread added after the swap stays for the next
// call. Must not run on one of these threads, which would then join itself.
void UninstallCommands::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

void UninstallCommands::start_run(bool delete_folders, bool delete_data, webshell::Responder responder) {
  // Looked up before any thread exists, so a missing or empty folder is rejected at once and the
  // run never starts.
  const auto folder = services_.install_dir ? services_.install_dir() : std::nullopt;
  if (!folder || folder->empty()) {
    responder.reject(fail(kCodeNoFolder));
    return;
  }
  // Never waited for here: this is the window's thread.
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, folder = *folder, delete_folders, delete_data, responder] {
    UninstallRequest request;
    request.accounts = services_.accounts ? services_.accounts() : std::vector<core::Account>{};
    request.install_dir = folder;
    request.machine = services_.machine && services_.machine(folder);
    request.delete_folders = delete_folders;
    request.delete_data = delete_data;
    // A copy, so that setting `progress` for this run leaves the shared `services_` untouched.
    UninstallServices task = services_.task;
    task.progress = [this](const std::string& stage, double percent) {
      if (services_.emit) services_.emit("un-progress", nlohmann::json{{"stage", stage}, {"percent", percent}});
    };
    task.progress("prepare", 4);
    // Comes before the task and works on the account list already read into the request.
    if (delete_data && services_.sign_out) services_.sign_out(request.accounts);
    auto left = uninstall_task(task, request);
    if (!left) {
      responder.reject(left.error());
      return;
    }
    responder.resolve(nlohmann::json(*left));
  });
}

webshell::CommandRouter UninstallCommands::router() {
  using webshell::ArgType;
  webshell::CommandRouter router;
  // Counted here on the command's own thread, never on the window's: a large folder takes a
  // while, and the window must stay responsive meanwhile.
  router.add("un_info", {}, [this](const webshell::Invocation&, webshell::Responder responder) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, responder] {
      const auto folder = services_.install_dir ? services_.install_dir() : std::nullopt;
      // The folder is tested first because `machine` takes a path; without one the answer is
      // false.
      const bool machine = folder && !folder->empty() && services_.machine && services_.machine(*folder);
      auto accounts = services_.accounts ? services_.accounts() : std::vector<core::Account>{};
      responder.resolve(uninstall_info_json(uninstall_info(folder, accounts, machine, services_.records)));
    });
  });
  router.add_sync("un_lang", {}, [this](const webshell::Invocation&) -> Result<nlohmann::json> {
    return nlohmann::json(services_.language ? services_.language() : std::string("ru"));
  });
  router.add("un_run", {{"deleteFolders", ArgType::Boolean}, {"deleteData", ArgType::Boolean}},
             [this](const webshell::Invocation& call, webshell::Responder responder) {
               start_run(call.args["deleteFolders"].get<bool>(), call.args["deleteData"].get<bool>(), std::move(responder));
             });
  router.add_sync("un_close", {}, [this](const webshell::Invocation&) -> Result<nlohmann::json> {
    if (services_.close) services_.close();
    return nlohmann::json(nullptr);
  });
  return router;
}

std::vector<std::string> cleanup_command(const std::filesystem::path& folder) {
  // The folder travels as an argument, not as script text, so spaces or quotes in it stay literal.
  // The second "sh" fills $0, which makes the folder $1, and `--` keeps a name starting with a
  // dash from being read as an option.
  return {"/bin/sh", "-c", "sleep 3; exec rm -rf -- \"$1\"", "sh", folder.string()};
}

}  // namespace vt::shell
