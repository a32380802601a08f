/*
 * Runs the confirmed removal from start to finish and reports progress by stage. uninstall_task
 * first lets remove_installation start the package's uninstaller and poll until the installation
 * is gone, then ends the client, then clears the shell integration, and last deletes folders and
 * data if the request asks for it. A failure in the first two steps returns a code before anything
 * later is touched; after that no step ends the run. Both waits share one time limit, measured
 * from the start time that remove_installation hands back.
 */
#include "desktop/shell/uninstall/uninstall_task.h"

#include <sys/stat.h>

#include <cmath>
#include <memory>

#include "desktop/shell/uninstall/remove_tree.h"
#include "platform/os_error.h"

namespace vt::shell {
namespace {

namespace fs = std::filesystem;

// stat follows links, so a link to a program file counts as the file. A missing or unreachable
// path gives false, and so does a folder with that name.
bool is_something_but_a_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Either sign is enough: one program file left, or the uninstall entry in the hive that fits the
// request. Without a registry the files alone decide.
bool installation_present(const UninstallServices& services, const UninstallRequest& request) {
  for (const char* name : kProgramFiles) {
    if (is_something_but_a_folder(request.install_dir / name)) return true;
  }
  if (!services.registry) return false;
  const auto hive = request.machine ? platform::Hive::HKEY_LOCAL_MACHINE : platform::Hive::HKEY_CURRENT_USER;
  return static_cast<bool>(services.registry->open_key(hive, kUninstallEntryKey));
}

Failure code(std::string text) { return fail(std::move(text), FailureKind::Other); }

Failure start_failure(const Failure& failure) {
  if (failure.code == platform::ERROR_CANCELLED) return code(kCodeElevation);
  return code(kCodeStart + failure.message);
}

void progress(const UninstallServices& services, const std::string& stage, double percent) {
  if (services.progress) services.progress(stage, percent);
}

double seconds_since(const UninstallServices& services, SteadyTime start) {
  return std::chrono::duration<double>(services.clock->steady_now() - start).count();
}

// Starts the package's uninstaller and waits for the installation to go. A per-machine start
// goes through the elevation, whose refusal only shows when the elevating program ends.
Status remove_installation(const UninstallServices& services, const UninstallRequest& request, SteadyTime& start) {
  const fs::path program = request.install_dir / kPackageUninstaller;
  // Set before the early return too, because the caller measures the client's time from it. It is
  // set again once the child has started, so time spent inside the start call is not counted.
  start = services.clock->steady_now();
  if (!is_something_but_a_folder(program)) return ok();
  progress(services, "remove", 12);
  if (!services.starter) return code(kCodeStart + platform::os_error_text(ENOSYS));
  auto child = services.starter->start({program.string(), "/S"},
                                       request.machine ? platform::Verb::RunAs : platform::Verb::Open);
  if (!child) return start_failure(child.error());
  start = services.clock->steady_now();
  std::unique_ptr<platform::ChildProcess> running = std::move(*child);
  for (;;) {
    if (running) {
      // A wait of zero only asks whether the child has ended. Any error but a cancelled elevation
      // merely drops the child; the loop goes on watching the installation itself.
      auto ended = running->wait_for(std::chrono::milliseconds(0));
      if (!ended) {
        if (ended.error().code == platform::ERROR_CANCELLED) return code(kCodeElevation);
        running.reset();
      } else if (*ended) {
        running.reset();  // ended: only its effects count from here
      }
    }
    // Checked before the time limit, so an installation that went during the last sleep is a
    // success and not a timeout.
    if (!installation_present(services, request)) return ok();
    const double t = seconds_since(services, start);
    if (t > static_cast<double>(kUninstallWaitLimit.count())) return code(kCodeTimeout);
    progress(services, "remove", removal_percent(t));
    services.sleeper->sleep_for(kUninstallPoll);
  }
}

}  // namespace

// At 12 seconds e^(−2) is about 0.135, so the result is 12 + 58 × 0.865, about 62.2. The curve
// stays below the 76 of the folders stage, so progress does not run backwards.
double removal_percent(double seconds) { return 12.0 + 58.0 * (1.0 - std::exp(-seconds / 6.0)); }

Result<std::vector<std::string>> uninstall_task(const UninstallServices& services, const UninstallRequest& request) {
  SteadyTime start{};
  if (auto removed = remove_installation(services, request, start); !removed) return removed.error();

  // A running client still serves its sync folder through its mount, whose deletions go to the
  // service; it ends (and unmounts) before anything of its own is touched.
  if (services.end_running_client) {
    const auto used = services.clock->steady_now() - start;
    // If the uninstaller took 50 of the 180 seconds, the client gets 130. The value can drop below
    // zero when the last poll ran over, hence the clamp in the call.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kUninstallWaitLimit - used);
    auto ended = services.end_running_client(std::max(left, std::chrono::milliseconds(0)));
    // Tests for a failure, not for the bool inside: a result of false, meaning no client ran, lets
    // the run continue.
    if (!ended) return code(kCodeTimeout);
  }

  if (services.remove_shell_verbs) services.remove_shell_verbs();
  if (services.unregister_sync_root) {
    // Done even with an empty account list. An account whose id is "default" therefore gets the
    // call twice.
    services.unregister_sync_root("default");
    for (const auto& account : request.accounts) services.unregister_sync_root(account.id);
  }
  if (services.remove_autostart) services.remove_autostart();

  std::vector<std::string> left_behind;
  if (request.delete_folders) {
    progress(services, "folders", 76);
    for (const auto& account : request.accounts) {
      fs::path folder = fs::path(account.sync_folder).lexically_normal();
      if (!folder.has_filename()) folder = folder.parent_path();  // "/home/u/Sync/"
      struct stat info {};
      // Also covers accounts that share a folder: the second one finds it gone and is skipped
      // without a report.
      if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
      // A path still ending in ".." after normalising, such as "../..", names a folder above the
      // starting point, so it is left alone just like the root.
      if (folder == folder.root_path() || folder.filename() == "..") continue;  // no parent folder to keep
      if (remove_tree(folder)) continue;
      // A failed removal is reported only if something is still there. lstat looks at the entry
      // itself, so a dangling link counts as left behind.
      if (::lstat(folder.c_str(), &info) == 0) left_behind.push_back(account.sync_folder);
    }
  }

  if (request.delete_data) {
    progress(services, "data", 90);
    if (services.forget_api_key) {
      for (const auto& account : request.accounts) services.forget_api_key(account.id);
      services.forget_api_key("default");
    }
    for (const auto& folder : {services.appdata, services.localappdata}) {
      // With an empty base the path would be relative and point into the current directory, so it
      // is skipped. Only the program's own subfolder goes, not the base.
      if (folder && !folder->empty()) (void)remove_tree(*folder / kDataFolderName);
    }
  }

  progress(services, "done", 100);
  return left_behind;
}

}  // namespace vt::shell
