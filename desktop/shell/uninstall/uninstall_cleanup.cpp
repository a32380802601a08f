/*
 * Reads the uninstaller's input from the settings file and runs the silent clean-up through
 * callbacks supplied by the caller. The two readers open the file independently, so a record that
 * fails the settings rules can still yield its language. The accounts from the first reader are
 * meant to feed the clean-up, which itself reads no file.
 */
#include "desktop/shell/uninstall/uninstall_cleanup.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desktop/core/settings/accounts.h"
#include "desktop/core/settings/settings.h"

namespace vt::shell {

std::vector<core::Account> read_uninstall_settings(const std::optional<std::filesystem::path>& appdata) {
  if (!appdata) return {};
  std::ifstream file(core::settings_file_in(*appdata), std::ios::binary);
  if (!file) return {};
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return {};
  auto settings = core::parse_settings(content.str());
  if (!settings) return {};
  // Both steps change only the copy in memory.
  core::normalise_settings(*settings);
  core::store_active_account(*settings);
  return settings->accounts;
}

std::string read_uninstall_language(const std::optional<std::filesystem::path>& appdata) {
  if (!appdata) return {};
  std::ifstream file(core::settings_file_in(*appdata), std::ios::binary);
  if (!file) return {};
  std::stringstream content;
  content << file.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which the object test below turns away.
  auto json = nlohmann::json::parse(content.str(), nullptr, false);
  if (!json.is_object()) return {};
  auto language = json.find("language");
  if (language == json.end() || !language->is_string()) return {};
  return language->get<std::string>();
}

void silent_uninstall(const CleanupServices& services, const std::vector<core::Account>& accounts, bool forget_keys) {
  services.remove_shell_verbs();
  // This fixed id is handled even when `accounts` is empty.
  services.unregister_sync_root("default");
  for (const auto& account : accounts) services.unregister_sync_root(account.id);
  if (!forget_keys) return;
  services.forget_api_key("default");
  for (const auto& account : accounts) services.forget_api_key(account.id);
}

}  // namespace vt::shell
