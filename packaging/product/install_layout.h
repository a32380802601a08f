// What an installation of the client consists of, as the installer packages make it and the
// setup program and the uninstaller find it: the files in the install folder, the desktop entry
// and icon, and the uninstall entry with its values.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/known_folders.h"
#include "platform/registry.h"

namespace vt::packaging {

enum class Scope { User, Machine };

inline constexpr std::string_view kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnotek CDN";
inline constexpr std::string_view kFolderName = "Varnotek CDN";
inline constexpr std::string_view kProgramName = "vtcdn-desktop";
inline constexpr std::string_view kUninstallerName = "uninstall.exe";
inline constexpr std::string_view kLogoName = "logo.png";
// The payload's files, all of them: the pages and dictionaries are compiled into the client,
// and its libraries are the system's.
inline constexpr std::array<std::string_view, 3> kPayloadFiles = {kProgramName, kUninstallerName, kLogoName};

inline platform::Hive hive_of(Scope scope) {
  return scope == Scope::Machine ? platform::Hive::HKEY_LOCAL_MACHINE : platform::Hive::HKEY_CURRENT_USER;
}

// The scope's default install folder: "Varnotek CDN" in the local application data (the
// temporary folder for a user without a home) or in the programs folder.
std::filesystem::path default_install_folder(Scope scope, const platform::KnownFolders& folders);

// Where the scope's desktop entries and icons go: the user's data folder, or /usr/local/share.
std::filesystem::path share_folder(Scope scope, const platform::KnownFolders& folders);

// The desktop entry's file and the icon's, below a share folder.
std::filesystem::path desktop_entry_path(const std::filesystem::path& share);
std::filesystem::path icon_path(const std::filesystem::path& share);

// The desktop entry that starts the program installed in `folder`.
std::string desktop_entry_text(const std::filesystem::path& folder);

// The text of a value of the scope's uninstall entry as the setup reads it: white space, then
// double quotes trimmed from both ends; nothing when missing, not text, or empty.
std::optional<std::string> read_uninstall_value(platform::Registry& registry, Scope scope, std::string_view name);

}  // namespace vt::packaging
