/*
 * Looks for the client's uninstall entry in the machine's scope and then in the user's, and
 * reports the first one whose location is an existing folder. The default folders come from the
 * packaging layout, with the scope filled in.
 */
#include "setup/existing_install/existing_install.h"

#include "packaging/product/install_layout.h"

namespace vt::setup {

using packaging::Scope;

std::optional<ExistingInstall> read_existing_install(platform::Registry& registry) {
  for (Scope scope : {Scope::Machine, Scope::User}) {
    auto location = packaging::read_uninstall_value(registry, scope, "InstallLocation");
    std::error_code error;
    // A missing value or a vanished folder moves the search on to the next scope. With the error
    // code, a path that cannot be examined counts as no folder instead of throwing.
    if (!location || !std::filesystem::is_directory(*location, error)) continue;
    return ExistingInstall{*location, packaging::read_uninstall_value(registry, scope, "DisplayVersion"),
                           scope == Scope::Machine};
  }
  return std::nullopt;
}

std::filesystem::path default_user_dir(const platform::KnownFolders& folders) {
  return packaging::default_install_folder(Scope::User, folders);
}

std::filesystem::path default_machine_dir(const platform::KnownFolders& folders) {
  return packaging::default_install_folder(Scope::Machine, folders);
}

}  // namespace vt::setup
