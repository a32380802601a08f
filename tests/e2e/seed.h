// What the uninstall tests put in place before the program runs and read afterwards: registry
// keys, sync-root registrations and stored keys. Each layer in a file of its own, since their
// headers' error constants cannot share a translation unit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vt::e2e {

// The current user's hive under `user_dir`.
bool create_user_keys(const std::filesystem::path& user_dir, const std::filesystem::path& machine_dir,
                      const std::vector<std::string>& keys);
bool user_key_exists(const std::filesystem::path& user_dir, const std::filesystem::path& machine_dir,
                     const std::string& key);

// Registers a sync root for each account (folders under `sync_folder`); gives their ids.
std::vector<std::string> register_sync_roots(const std::filesystem::path& state_dir,
                                             const std::filesystem::path& sync_folder,
                                             const std::vector<std::string>& accounts);
bool sync_root_registered(const std::filesystem::path& state_dir, const std::string& id);
// Files of the service as placeholders in `sync_folder`/`domain`/`folder`, each carrying the
// identity of the stored file of its name, so that the link verbs can name their links.
bool seed_placeholders(const std::filesystem::path& state_dir, const std::filesystem::path& sync_folder,
                       const std::string& domain, const std::string& folder, const std::vector<std::string>& names);

// Through the session's Secret Service, as the program stores them.
bool store_keys(const std::vector<std::string>& accounts, const std::string& key);
// True when a key is stored, none when the store cannot be read.
std::optional<bool> key_stored(const std::string& account);
// The stored key itself; empty when none is stored or the store cannot be read.
std::string stored_key(const std::string& account);

}  // namespace vt::e2e
