// The installation of the client that its uninstall entry describes, the machine's entry
// first, and the default folders of the two scopes. Stateless reads of the registry, the file
// system and the environment; no failure of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "platform/registry.h"

namespace vt::setup {

struct ExistingInstall {
  std::string location;                // "InstallLocation" as read: an existing folder
  std::optional<std::string> version;  // "DisplayVersion"
  bool machine = false;                // found in the machine's entry
};

std::optional<ExistingInstall> read_existing_install(platform::Registry& registry);

std::filesystem::path default_user_dir(const platform::KnownFolders& folders);
std::filesystem::path default_machine_dir(const platform::KnownFolders& folders);

}  // namespace vt::setup
