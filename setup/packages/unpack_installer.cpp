/*
 * Writes the chosen scope's package to a new file inside a folder named for the process id.
 * Control goes one way: pick the bytes, claim the folder, clear an old file, create a new one,
 * write, close. The first failure decides the result.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/build_settings.h"
#include "platform/os_error.h"
#include "platform/private_folder.h"
#include "setup/packages/packages.h"

namespace vt::setup {

namespace fs = std::filesystem;

fs::path work_folder(const fs::path& temp, pid_t pid) { return temp / ("vtcdn-setup-" + std::to_string(pid)); }

std::string package_file_name(bool machine) {
  return std::string(build::kProductName) + "_" + std::string(build::kVersion) + "_" +
         (machine ? "x64-machine-setup" : "x64-setup") + ".exe";
}

Result<fs::path> unpack_installer(const Packages& packages, bool machine, const fs::path& temp, pid_t pid) {
  const std::string_view bytes = machine ? packages.machine : packages.user;
  if (bytes.empty()) return fail("empty", FailureKind::NotFound);
  const fs::path folder = work_folder(temp, pid);
  if (auto made = platform::make_private_folder(folder); !made) return made.error();
  const fs::path file = folder / package_file_name(machine);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return platform::os_failure(errno);
  // O_EXCL refuses a file or link that turned up after the unlink, and 0700 lets the owner run the
  // package.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return platform::os_failure(errno);
  size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    // One write may take only part of the bytes, so the next starts at `done`: after 4096 of
    // 10000, 5904 are left.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  // A failed close counts only when every byte was written and no earlier error is held, so the
  // first cause is the one reported.
  if (::close(fd) != 0 && error == 0 && done == bytes.size()) error = errno;
  if (error != 0) return platform::os_failure(error);
  if (done != bytes.size()) return fail("failed to write whole buffer", FailureKind::Io);
  return file;
}

}  // namespace vt::setup
