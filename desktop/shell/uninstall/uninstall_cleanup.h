// The silent clean-up of "--uninstall": the file manager's verbs go, every account's sync root
// is unregistered and, with "--forget-key", every stored key is deleted. It contacts no
// service, shows and logs nothing, and leaves the settings, data and sync folders in place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/settings/settings_record.h"

namespace vt::shell {

// The accounts of settings.json under `appdata` (the active one always among them); empty
// when `appdata` is unknown or the file is missing, unreadable or not a valid record. The file
// is never written.
std::vector<core::Account> read_uninstall_settings(const std::optional<std::filesystem::path>& appdata);

// The "language" member of settings.json under `appdata`, read without the settings rules;
// empty when anything is missing or is not a text. The file is never written.
std::string read_uninstall_language(const std::optional<std::filesystem::path>& appdata);

struct CleanupServices {
  std::function<void()> remove_shell_verbs;
  std::function<void(const std::string& account_id)> unregister_sync_root;
  std::function<void(const std::string& account_id)> forget_api_key;  // result ignored
};

// "default" first, then each account of the list in order ("default" may come again).
void silent_uninstall(const CleanupServices& services, const std::vector<core::Account>& accounts, bool forget_keys);

}  // namespace vt::shell
