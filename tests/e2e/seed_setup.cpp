/*
 * Reads and stamps a program file's version, and reads and writes text values in a hive registry
 * kept in the two directories of RegistryDirs. The user and machine readers share one lookup and
 * differ only in the hive they pass; every lookup or write opens the registry anew.
 */
#include "tests/e2e/seed_setup.h"

#include "platform/file_version.h"
#include "platform/registry.h"

namespace vt::e2e {
namespace {

std::unique_ptr<platform::Registry> open(const RegistryDirs& dirs) {
  return platform::open_hive_registry({dirs.user.string(), dirs.machine.string()});
}

}  // namespace

std::optional<std::string> program_version(const std::filesystem::path& program) {
  auto version = platform::read_file_version(program);
  if (!version) return std::nullopt;
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." + std::to_string(version->build) +
         "." + std::to_string(version->revision);
}

bool stamp_program_version(const std::filesystem::path& program, const std::string& version) {
  auto parsed = platform::parse_file_version(version);
  // Text that does not parse gives false before the program file is touched.
  return parsed && platform::stamp_file_version(program, *parsed);
}

namespace {

std::optional<std::string> text_value(const RegistryDirs& dirs, platform::Hive hive, const std::string& key,
                                      const std::string& name) {
  auto value = open(dirs)->query_value(hive, key, name);
  if (!value) return std::nullopt;
  // A value that exists but that reg_text cannot give as text ends as nothing too, so callers
  // cannot tell it from a missing one.
  auto text = platform::reg_text(*value);
  if (!text) return std::nullopt;
  return *text;
}

}  // namespace

std::optional<std::string> user_value(const RegistryDirs& dirs, const std::string& key, const std::string& name) {
  return text_value(dirs, platform::Hive::HKEY_CURRENT_USER, key, name);
}

std::optional<std::string> machine_value(const RegistryDirs& dirs, const std::string& key, const std::string& name) {
  return text_value(dirs, platform::Hive::HKEY_LOCAL_MACHINE, key, name);
}

bool set_user_value(const RegistryDirs& dirs, const std::string& key, const std::string& name, const std::string& text) {
  auto registry = open(dirs);
  // The key comes first, and the value is written only if that succeeded, through the same open
  // registry.
  return registry->create_key(platform::Hive::HKEY_CURRENT_USER, key) &&
         registry->set_value(platform::Hive::HKEY_CURRENT_USER, key, name, platform::reg_sz(text));
}

}  // namespace vt::e2e
