/*
 * Resolves the user's folders from environment variables, with the account database as the last
 * resort. The configuration and data lookups try their own variable first and build on profile()
 * only when that gives nothing. Both sources are passed in as functions, so the same rules run
 * over the real system or over substitutes. An empty result is handed up to the caller and not
 * replaced by a guess.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace vt::platform {
namespace {

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminated name; the names we ask for are short literals.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  // Copied at once, because a later change to the environment may invalidate the pointer from
  // getenv.
  return std::string(value);
}

std::optional<std::string> passwd_home() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no size, and the buffer then gets 16384 bytes.
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error to getpwuid_r: it returns 0 and leaves `found` null, so
  // both have to be tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  // `pw_dir` points into `buffer`, which ends with this function, so the text is copied out.
  return std::string(found->pw_dir);
}

// A variable counts only when it holds an absolute path: a relative one would move the
// settings with the working folder of whoever started the program.
std::optional<std::filesystem::path> absolute_or_nothing(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

SystemKnownFolders::SystemKnownFolders() : SystemKnownFolders(process_environment, passwd_home) {}

SystemKnownFolders::SystemKnownFolders(EnvironmentLookup environment, AccountHomeLookup account_home)
    : environment_(std::move(environment)), account_home_(std::move(account_home)) {}

std::optional<std::filesystem::path> SystemKnownFolders::profile() const {
  // HOME="work" is relative and counts as unset, so the account entry is asked next. That entry
  // must be absolute as well.
  if (auto home = absolute_or_nothing(environment_("HOME"))) return home;
  return absolute_or_nothing(account_home_());
}

std::optional<std::filesystem::path> SystemKnownFolders::roaming_app_data() const {
  // An absolute variable settles the answer without looking up the profile, so this works even
  // when no home folder is known.
  if (auto config = absolute_or_nothing(environment_("XDG_CONFIG_HOME"))) return config;
  auto home = profile();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> SystemKnownFolders::local_app_data() const {
  if (auto data = absolute_or_nothing(environment_("XDG_DATA_HOME"))) return data;
  auto home = profile();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::filesystem::path SystemKnownFolders::program_files() const { return "/opt"; }

const KnownFolders& system_known_folders() {
  // Built on first use, and only once even if several threads arrive together.
  static const SystemKnownFolders folders;
  return folders;
}

std::optional<std::filesystem::path> appdata_from_environment(const EnvironmentLookup& environment,
                                                              const KnownFolders& folders) {
  auto appdata = environment("APPDATA");
  // The value is taken as it stands, without the absolute-path test that the XDG variables go
  // through.
  if (appdata && !appdata->empty()) return std::filesystem::path(*appdata);
  return folders.roaming_app_data();
}

std::optional<std::filesystem::path> appdata_from_environment() {
  return appdata_from_environment(process_environment, system_known_folders());
}

}  // namespace vt::platform
