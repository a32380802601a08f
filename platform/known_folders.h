// Where the user's folders are: the roaming and local application data folders, the user's
// profile folder and the machine's folder for programs, as the shell's path resolver gives them. The desktop client finds its settings and
// default sync folders through this layer so that tests can point it at a sandbox.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vt::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;

  // The per-user folder for application configuration; nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> roaming_app_data() const = 0;
  // The user's home folder; nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> profile() const = 0;
  // The per-user folder for application data that stays on this machine (LOCALAPPDATA);
  // nothing when it cannot be determined.
  virtual std::optional<std::filesystem::path> local_app_data() const = 0;
  // The folder that holds programs installed for every user (Program Files).
  virtual std::filesystem::path program_files() const = 0;
};

// Reads one environment variable; nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The home folder recorded for the running user in the account database; nothing if none.
using AccountHomeLookup = std::function<std::optional<std::string>()>;

// The XDG rules: roaming data is $XDG_CONFIG_HOME (when absolute), else "<profile>/.config";
// local data is $XDG_DATA_HOME (when absolute), else "<profile>/.local/share"; the profile is
// $HOME, else the home folder of the user's account entry; programs for every user live in /opt.
class SystemKnownFolders final : public KnownFolders {
 public:
  // The process environment and the system's account database.
  SystemKnownFolders();
  SystemKnownFolders(EnvironmentLookup environment, AccountHomeLookup account_home);

  std::optional<std::filesystem::path> roaming_app_data() const override;
  std::optional<std::filesystem::path> profile() const override;
  std::optional<std::filesystem::path> local_app_data() const override;
  std::filesystem::path program_files() const override;

 private:
  EnvironmentLookup environment_;
  AccountHomeLookup account_home_;
};

// The process-wide resolver over the real environment.
const KnownFolders& system_known_folders();

// For the readers that run before the shell exists and take the roaming folder from the
// APPDATA variable: APPDATA when it is set and not empty, otherwise the roaming folder.
std::optional<std::filesystem::path> appdata_from_environment(const EnvironmentLookup& environment,
                                                              const KnownFolders& folders);
std::optional<std::filesystem::path> appdata_from_environment();

}  // namespace vt::platform
