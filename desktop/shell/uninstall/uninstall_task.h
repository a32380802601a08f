// The removal the user confirmed on the uninstaller page: the package's own uninstaller started
// and waited for, this user's running client ended (so that no sync folder is deleted through
// its mount, which would delete the files on the service), then the file manager's verbs, the
// sync roots, autostart and, as asked, the sync folders and the keys and data folders.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "desktop/core/settings/settings_record.h"
#include "platform/registry.h"
#include "platform/shell_exec.h"

namespace vt::shell {

inline constexpr std::chrono::seconds kUninstallWaitLimit{180};
inline constexpr std::chrono::milliseconds kUninstallPoll{300};
inline constexpr const char* kPackageUninstaller = "uninstall.exe";
// The program files whose presence means the installation is still there.
inline constexpr const char* kProgramFiles[] = {"Varnotek CDN.exe", "vtcdn-desktop.exe", "vtcdn-desktop"};
inline constexpr const char* kUninstallEntryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnotek CDN";
inline constexpr const char* kDataFolderName = "com.varnotek.cdn.desktop";

// The rejection codes of a run; the page turns them into texts.
inline constexpr const char* kCodeNoFolder = "dir";
inline constexpr const char* kCodeElevation = "uac";
inline constexpr const char* kCodeTimeout = "timeout";
inline constexpr const char* kCodeStart = "start:";

struct UninstallServices {
  std::function<void(const std::string& stage, double percent)> progress;
  platform::ChildStarter* starter = nullptr;
  platform::Registry* registry = nullptr;
  // Ends this user's running client and waits for it up to the time given; false when none
  // ran, a failure when it is still running.
  std::function<Result<bool>(std::chrono::milliseconds)> end_running_client;
  std::function<void()> remove_shell_verbs;
  std::function<void(const std::string& account_id)> unregister_sync_root;
  std::function<void()> remove_autostart;
  std::function<void(const std::string& account_id)> forget_api_key;  // result ignored
  std::optional<std::filesystem::path> appdata;       // the roaming data folder
  std::optional<std::filesystem::path> localappdata;  // the local data folder
  const Clock* clock = &system_clock();
  Sleeper* sleeper = &system_sleeper();
};

struct UninstallRequest {
  std::vector<core::Account> accounts;
  std::filesystem::path install_dir;
  bool machine = false;
  bool delete_folders = false;
  bool delete_data = false;
};

// 12 + 58 × (1 − e^(−t/6)): quick at first, approaching 70 without reaching it.
double removal_percent(double seconds);

// The sync folders whose deletion failed and that are still there, as stored; or a rejection
// code as the failure's message ("uac", "start:…", "timeout").
Result<std::vector<std::string>> uninstall_task(const UninstallServices& services, const UninstallRequest& request);

}  // namespace vt::shell
