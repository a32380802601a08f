/*
 * Makes sure a folder exists that belongs to the current user and is open to nobody else, creating
 * it or checking and tightening the one already there.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/os_error.h"

namespace vt::platform {

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
  if (error) return os_failure(error.value());
  if (::mkdir(folder.c_str(), 0700) == 0) return ok();
  if (errno != EEXIST) return os_failure(errno);
  struct stat info {};
  // lstat does not follow links, so a link is refused as not being a folder, even when it leads to
  // one.
  if (::lstat(folder.c_str(), &info) != 0) return os_failure(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return os_failure(EACCES, FailureKind::Refused);
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return os_failure(errno);
  return ok();
}

}  // namespace vt::platform
