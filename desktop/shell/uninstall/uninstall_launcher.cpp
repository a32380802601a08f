/*
 * Copies a program into a private folder under the temporary folder and starts the copy with the
 * installation folder as its argument. launch_uninstaller runs the steps in a fixed order: check
 * the installation folder, make the private folder, copy, start. Data reaches the copy through a
 * temporary name in the same folder, so the final name appears only once the content is complete.
 * uninstaller_folder works from the other end and recognises such a folder by its name and its
 * parent.
 */
#include "desktop/shell/uninstall/uninstall_launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/translate.h"

namespace vt::shell {
namespace {

constexpr const char* kFolderPrefix = "vtcdn-uninstall-";

Failure os_failure(int error) {
  return fail(std::system_category().message(error), FailureKind::Io, error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // After release() the field holds -1, so a descriptor closed by hand is not closed a second time
  // here.
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// One write may take fewer bytes than asked: if 40000 of 65536 are taken, the loop goes round for
// the other 25536. EINTR means nothing was written, so the same range is tried again.
Status write_all(int fd, const char* data, ssize_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, static_cast<size_t>(size));
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    data += written;
    size -= written;
  }
  return ok();
}

}  // namespace

std::filesystem::path uninstall_temp_dir() {
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  return temp / (std::string(kFolderPrefix) + std::to_string(::getpid()));
}

std::filesystem::path uninstaller_folder(const std::optional<std::filesystem::path>& program_folder) {
  auto own = uninstall_temp_dir();
  if (!program_folder || program_folder->filename().string().rfind(kFolderPrefix, 0) != 0) return own;
  std::error_code error;
  // Compares the directories themselves, not their spelling, so a temporary folder reached through
  // a link still matches. An error, such as a missing parent, counts as no match.
  if (!std::filesystem::equivalent(program_folder->parent_path(), own.parent_path(), error) || error) return own;
  return *program_folder;
}

Result<std::filesystem::path> copy_program(const std::filesystem::path& program,
                                           const std::filesystem::path& folder, const std::string& name) {
  Fd source(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return os_failure(errno);
  // mkstemp fills in the six X in place, so the string must be writable and afterwards holds the
  // real name for unlink and rename.
  std::string temp_name = (folder / ("." + name + ".XXXXXX")).string();
  Fd target(::mkstemp(temp_name.data()));
  if (target.get() < 0) return os_failure(errno);
  // The failure is built from errno before this runs, so unlink cannot overwrite the error being
  // reported.
  auto discard = [&](Failure failure) -> Failure {
    ::unlink(temp_name.c_str());
    return failure;
  };
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return discard(os_failure(errno));
    }
    if (auto written = write_all(target.get(), buffer, got); !written) return discard(written.error());
  }
  // mkstemp creates the file without execute permission, so the copy could not be started without
  // the chmod. The sync comes before the rename so that the final name does not refer to unwritten
  // data.
  if (::fchmod(target.get(), 0700) != 0 || ::fsync(target.get()) != 0) return discard(os_failure(errno));
  // Closed by hand because close can still report a write error, which the destructor would drop.
  if (::close(target.release()) != 0) return discard(os_failure(errno));
  std::filesystem::path final_path = folder / name;
  if (::rename(temp_name.c_str(), final_path.c_str()) != 0) return discard(os_failure(errno));
  return final_path;
}

Status launch_uninstaller(const LauncherServices& services) {
  // Without it the uninstaller would be told to remove an installation in no folder at all.
  if (!services.install_dir) {
    return fail(tr("Не удалось определить папку программы"), FailureKind::NotFound);
  }
  if (auto made = make_private_folder(services.temp_dir); !made) return made;
  auto copy = copy_program(services.program, services.temp_dir, kUninstallCopyName);
  if (!copy) return copy.error();
  (void)services.start({copy->string(), "--uninstall-run", services.install_dir->string()}, services.temp_dir.string());
  return ok();
}

std::optional<std::filesystem::path> running_program_folder() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || program.empty()) return std::nullopt;
  return program.parent_path();
}

}  // namespace vt::shell
