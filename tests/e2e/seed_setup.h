// What the setup's whole-program tests put in place and read back: the installed client's
// version note, the current user's uninstall entry and Run value. Kept apart from the X11
// headers, whose macros clash with the platform layers' names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vt::e2e {

struct RegistryDirs {
  std::filesystem::path user;
  std::filesystem::path machine;
};

// The version note of a program as "a.b.c.d"; nothing when it carries none.
std::optional<std::string> program_version(const std::filesystem::path& program);
bool stamp_program_version(const std::filesystem::path& program, const std::string& version);

// A text value of the current user's key `key`; nothing when the key or value is missing.
std::optional<std::string> user_value(const RegistryDirs& dirs, const std::string& key, const std::string& name);
bool set_user_value(const RegistryDirs& dirs, const std::string& key, const std::string& name, const std::string& text);
// The same of the machine's key.
std::optional<std::string> machine_value(const RegistryDirs& dirs, const std::string& key, const std::string& name);

inline constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Varnotek CDN";
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace vt::e2e
