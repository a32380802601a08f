#include "packaging/uninstaller/uninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/os_error.h"
#include "webshell/autostart.h"

namespace vt::packaging {
namespace {

namespace fs = std::filesystem;

bool same_folder(const fs::path& a, const fs::path& b) {
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

// A link in a payload file's place is removed as a link; a folder of that name is not ours.
Status remove_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT ? ok() : Status(platform::os_failure(errno));
  if (S_ISDIR(info.st_mode)) return ok();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return platform::os_failure(errno);
  return ok();
}

// The desktop entry goes only while it still starts the program of this folder.
bool entry_starts(const fs::path& entry, const fs::path& folder) {
  std::ifstream in(entry);
  const std::string exec = "Exec=" + webshell::quote_exec_argument((folder / kProgramName).string());
  std::string line;
  while (std::getline(in, line)) {
    if (line == exec) return true;
  }
  return false;
}

}  // namespace

std::optional<Scope> scope_of_installation(platform::Registry& registry, const fs::path& folder) {
  for (Scope scope : {Scope::Machine, Scope::User}) {
    auto location = read_uninstall_value(registry, scope, "InstallLocation");
    if (location && same_folder(*location, folder)) return scope;
  }
  return std::nullopt;
}

Status remove_installation(platform::Registry& registry, std::optional<Scope> scope, const fs::path& folder,
                           const fs::path& share) {
  for (std::string_view name : kPayloadFiles) {
    if (auto removed = remove_file(folder / name); !removed) return removed;
  }
  if (scope && !share.empty()) {
    const fs::path entry = desktop_entry_path(share);
    if (entry_starts(entry, folder)) {
      if (auto removed = remove_file(entry); !removed) return removed;
      if (auto removed = remove_file(icon_path(share)); !removed) return removed;
    }
  }
  if (scope) {
    auto deleted = registry.delete_tree(hive_of(*scope), kUninstallKey);
    if (!deleted && deleted.error().code != platform::ERROR_FILE_NOT_FOUND) return deleted;
  }
  ::rmdir(folder.c_str());  // only when empty: what the user put there stays
  return ok();
}

}  // namespace vt::packaging
