#include "desktop/upload/prepare_upload/clean_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vt::upload {
namespace {

Failure os_failure(int error) { return fail(std::system_category().message(error), FailureKind::Io, error); }

std::optional<std::filesystem::path> absolute_variable(const platform::EnvironmentLookup& environment,
                                                       std::string_view name) {
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

bool is_private_folder_of_user(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Creates the missing folders of `path` one by one with mode 0700, so a cache folder that we
// bring into being is private too; folders that exist are left as they are.
Status create_parents(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& piece : path) {
    partial /= piece;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  }
  return ok();
}

}  // namespace

std::optional<std::filesystem::path> clean_folder_parent(const platform::EnvironmentLookup& environment,
                                                         const platform::KnownFolders& folders) {
  if (auto runtime = absolute_variable(environment, "XDG_RUNTIME_DIR")) {
    struct stat info {};
    // The runtime folder is made by the session for this user alone; one that is not (another
    // user's, a link, open to others) is not trusted.
    if (::lstat(runtime->c_str(), &info) == 0 && is_private_folder_of_user(info)) return runtime;
  }
  if (auto cache = absolute_variable(environment, "XDG_CACHE_HOME")) return cache;
  if (auto home = folders.profile()) return *home / ".cache";
  return std::nullopt;
}

Result<std::filesystem::path> clean_temp_copy(const platform::EnvironmentLookup& environment,
                                              const platform::KnownFolders& folders) {
  auto parent = clean_folder_parent(environment, folders);
  if (!parent) return os_failure(ENOENT);
  if (auto made = create_parents(*parent); !made) return made.error();
  std::filesystem::path folder = *parent / kCleanFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_failure(errno);
  auto fd = open_private_folder(folder);
  if (!fd) return fd.error();
  ::close(*fd);
  return folder;
}

Result<std::filesystem::path> clean_temp_copy() {
  return clean_temp_copy(
      [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      platform::system_known_folders());
}

Result<int> open_private_folder(const std::filesystem::path& folder) {
  // O_NOFOLLOW: a link planted in place of the folder is refused, never followed.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return os_failure(errno == ELOOP ? EACCES : errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return os_failure(error);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return os_failure(EACCES);
  }
  // Our own folder with a looser mode (made by an older version or by hand) is tightened.
  if ((info.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    return os_failure(error);
  }
  return fd;
}

}  // namespace vt::upload
